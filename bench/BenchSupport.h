// Shared pieces of the benchmarks: a scratch directory for real files, a
// writer set up for one video and one audio stream, file services that
// keep no bytes, and the rotation that keeps the files of a long run small.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Sandrel.h"
#include "platform/HostServices.h"
#include "support/MemoryFiles.h"
#include "support/TestFiles.h"

namespace sandrel::bench {

using test::HostPath;
using test::ToHostPath;
/// Scratch directories for the real files of the benchmarks.
using ScratchDir = test::TempDir;

/// Bytes with a little variety, so that nothing downstream sees only zeros.
std::vector<uint8_t> Payload(size_t size);

/// File services that keep no written byte: the writer's own cost
/// without a disk or a copy.
class NullFiles {
public:
  NullFiles() { files_.keepBytes = false; }
  host::FileServices &services() { return files_; }

private:
  test::MemoryFileSystem files_;
};

using host::ScopedFiles;

/// A writer on one output path with a video stream (0, "dc") and an audio
/// stream (1, "wb"). Once the file holds more than a set amount (bytes or
/// chunks), the next Rotate closes it and opens a fresh one, with the
/// benchmark's timer paused: long runs neither fill the disk nor grow the
/// index tables without bound.
class RotatingWriter {
public:
  RotatingWriter(benchmark::State &state, HostPath path, bool interleaved);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter &) = delete;
  RotatingWriter &operator=(const RotatingWriter &) = delete;

  /// Writes one chunk; stops the benchmark with an error on failure.
  bool Write(int32_t stream, const void *data, uint32_t size, uint16_t twoCC,
             uint32_t flags);
  /// Starts a new file when the current one is full enough.
  void Rotate();

private:
  bool OpenFresh();
  benchmark::State &state_;
  HostPath path_;
  bool interleaved_;
  std::unique_ptr<Sandrel> writer_;
  uint64_t bytes_ = 0;
  uint64_t chunks_ = 0;
};

/// Files of a run are started afresh past these.
inline constexpr uint64_t kRotateBytes = uint64_t{256} << 20;
inline constexpr uint64_t kRotateChunks = 65536;

inline constexpr uint16_t kVideoChunk = 0x6364; // "dc"
inline constexpr uint16_t kAudioChunk = 0x6277; // "wb"

/// Chunk sizes of the size sweeps: 512 bytes to 4 MiB.
inline void ChunkSizes(benchmark::internal::Benchmark *b) {
  b->RangeMultiplier(8)->Range(512, 4 << 20);
}

/// Bytes and chunks per second of a run that wrote chunkBytes per chunk.
inline void ReportChunks(benchmark::State &state, uint64_t chunkBytes,
                         uint64_t chunksPerIteration = 1) {
  const auto iterations = static_cast<uint64_t>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(iterations * chunkBytes));
  state.counters["chunks/s"] =
      benchmark::Counter(static_cast<double>(iterations * chunksPerIteration),
                         benchmark::Counter::kIsRate);
}

} // namespace sandrel::bench
