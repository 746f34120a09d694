// The recording that the kill tests make in a child process: video frames
// of the interop tests' test pattern and audio blocks of a known pattern,
// so that every chunk of a repaired file can be checked byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "SampleFiles.h"

namespace sandrel::test::kill {

inline constexpr uint32_t kAudioBlockBytes = 3840; // 20 ms of 48 kHz stereo
inline constexpr uint32_t kAudioSampleSize = 4;

inline interop::VideoSettings Video() {
  return {160, 120, 25};
}

inline std::vector<uint8_t> VideoFrame(uint32_t n) {
  std::vector<uint8_t> frame;
  interop::FillVideoFrame(frame, Video(), n);
  return frame;
}

inline std::vector<uint8_t> AudioBlock(uint32_t n) {
  std::vector<uint8_t> block(kAudioBlockBytes);
  for (uint32_t i = 0; i < kAudioBlockBytes; ++i) {
    block[i] = static_cast<uint8_t>((i * 7 + n * 13) % 251);
  }
  return block;
}

} // namespace sandrel::test::kill
