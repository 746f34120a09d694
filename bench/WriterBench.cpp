// Sandrel::Write: chunks of one size, and an interleaved video and audio
// mix, into a real file and into file services that drop every byte.
#include <array>

#include "BenchSupport.h"

namespace sandrel::bench {
namespace {

// A video frame every 40 ms, a key frame every 25 frames, and the audio of
// the same 40 ms (48 kHz, stereo, 16-bit) in one chunk behind each frame.
constexpr uint32_t kKeyFrameBytes = 160 * 1024;
constexpr uint32_t kDeltaFrameBytes = 40 * 1024;
constexpr uint32_t kAudioBytes = 7680;
constexpr int kFramesPerKey = 25;
constexpr uint64_t kMixBytesPerSecond =
    uint64_t{kKeyFrameBytes} +
    (kFramesPerKey - 1) * uint64_t{kDeltaFrameBytes} +
    kFramesPerKey * uint64_t{kAudioBytes};

void WriteChunksOfOneSize(benchmark::State &state, const HostPath &path) {
  const auto size = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> chunk = Payload(size);
  RotatingWriter writer(state, path, false);
  for (auto _ : state) {
    if (!writer.Write(0, chunk.data(), size, kVideoChunk, AVIIF_KEYFRAME)) {
      break;
    }
    writer.Rotate();
  }
  ReportChunks(state, size);
}

/// One iteration is one second of the mix: 25 frames, 25 audio chunks.
void WriteInterleavedMix(benchmark::State &state, const HostPath &path) {
  const std::vector<uint8_t> bytes = Payload(kKeyFrameBytes);
  RotatingWriter writer(state, path, true);
  for (auto _ : state) {
    for (int frame = 0; frame < kFramesPerKey; ++frame) {
      const bool key = frame == 0;
      if (!writer.Write(0, bytes.data(),
                        key ? kKeyFrameBytes : kDeltaFrameBytes, kVideoChunk,
                        key ? AVIIF_KEYFRAME : 0) ||
          !writer.Write(1, bytes.data(), kAudioBytes, kAudioChunk, 0)) {
        return;
      }
    }
    writer.Rotate();
  }
  ReportChunks(state, kMixBytesPerSecond, 2 * kFramesPerKey);
}

void BM_WriteToFile(benchmark::State &state) {
  ScratchDir dir;
  WriteChunksOfOneSize(state, ToHostPath(dir / "chunks.avi"));
}
BENCHMARK(BM_WriteToFile)->Apply(ChunkSizes);

void BM_WriteToNullFiles(benchmark::State &state) {
  NullFiles files;
  ScopedFiles inForce(files.services());
  WriteChunksOfOneSize(state, ToHostPath("null.avi"));
}
BENCHMARK(BM_WriteToNullFiles)->Apply(ChunkSizes);

void BM_InterleavedMixToFile(benchmark::State &state) {
  ScratchDir dir;
  WriteInterleavedMix(state, ToHostPath(dir / "mix.avi"));
}
BENCHMARK(BM_InterleavedMixToFile);

void BM_InterleavedMixToNullFiles(benchmark::State &state) {
  NullFiles files;
  ScopedFiles inForce(files.services());
  WriteInterleavedMix(state, ToHostPath("null.avi"));
}
BENCHMARK(BM_InterleavedMixToNullFiles);

} // namespace
} // namespace sandrel::bench
