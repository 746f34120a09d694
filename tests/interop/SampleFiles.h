// Representative AVI files written through the library's public interface,
// with a record of every packet written so that readers can be checked
// against it.
#pragma once

#include "support/TestFiles.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sandrel::test::interop {

struct VideoSettings {
  int32_t width = 160;
  int32_t height = 120;
  uint32_t fps = 25;
};

struct AudioSettings {
  uint32_t sampleRate = 48000;
  uint16_t channels = 2;
  uint16_t bitsPerSample = 16; // 8 or 16
  double toneHz = 440.0;
};

struct MarkerSettings {
  int64_t time = 0;
  int64_t duration = 0;
  const char *chapter = nullptr;
  const char *comment = nullptr;
  const char *href = nullptr;
  const char *target = nullptr;
};

struct Scenario {
  std::string name;
  uint32_t frames = 50;
  bool hasVideo = true;
  VideoSettings video;
  std::vector<AudioSettings> audio;
  bool interleaved = false;
  std::vector<MarkerSettings> markers;
  /// dwTotalFrames given to Open, which sizes the header region; 0: frames.
  uint32_t declaredFrames = 0;
  /// MD5 of every packet (costs time on very large files).
  bool hashPackets = true;
};

struct PacketRecord {
  uint32_t size = 0;
  std::string md5;
};

struct WrittenStream {
  std::string kind;                  ///< "video" or "audio"
  std::vector<PacketRecord> packets; ///< one per chunk written
  /// The packets as FFmpeg hands them out: it cuts raw PCM whose sample
  /// size is 2 to 31 bytes into packets of at most 1024 sample frames.
  std::vector<PacketRecord> ffmpegPackets;
  uint64_t bytes = 0;
  uint32_t blockAlign = 0; ///< audio: bytes per sample frame
  uint64_t samples = 0;    ///< audio: sample frames written
  uint32_t rate = 0;       ///< video: frames a second; audio: sample rate
};

struct WrittenFile {
  std::filesystem::path path;
  std::vector<WrittenStream> streams;
  uint32_t frames = 0;
  /// Empty when every call of the writer succeeded, else what failed.
  std::string failure;
};

/// Bytes of video frame n of a width × height 24-bit bottom-up DIB: a
/// moving colour pattern with the frame number in its first pixels.
void FillVideoFrame(std::vector<uint8_t> &frame, const VideoSettings &video,
                    uint32_t n);
size_t VideoFrameBytes(const VideoSettings &video);

/// Writes the scenario to path: per frame one video chunk (key frame) and
/// then one chunk per audio stream with that frame's share of samples.
WrittenFile WriteScenario(const Scenario &scenario,
                          const std::filesystem::path &path);

/// Scratch directories of the interop tests.
using ScratchDir = sandrel::test::TempDir;

} // namespace sandrel::test::interop
