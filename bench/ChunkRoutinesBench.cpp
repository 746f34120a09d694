// The chunk routines alone on a handle of the platform's file layer: a
// chunk opened, filled and closed (mmmCreateChunk, mmmWrite, mmmAscend),
// and a chunk written whole (mmmWriteChunk).
#include "BenchSupport.h"

namespace sandrel::bench {
namespace {

constexpr uint32_t kChunkId = 0x63643030; // "00dc"

/// A handle on a real file, truncated (timer paused) once it holds more
/// than kRotateBytes.
class RotatingHandle {
public:
  RotatingHandle(benchmark::State &state, HostPath path)
      : state_(state), path_(std::move(path)),
        file_(SandrelCreateFile(path_.c_str())) {
    if (file_ == INVALID_HANDLE_VALUE) {
      state_.SkipWithError("cannot create the output file");
    }
  }
  ~RotatingHandle() {
    // SandrelCloseFile reports failure with 0, the opposite of the mmm routines below, where 0 is
    // success.
    if (file_ != INVALID_HANDLE_VALUE && SandrelCloseFile(file_) == 0) {
      state_.SkipWithError("close failed");
    }
  }
  RotatingHandle(const RotatingHandle &) = delete;
  RotatingHandle &operator=(const RotatingHandle &) = delete;

  SandrelHandle get() const { return file_; }

  // Adds up data bytes, not chunk headers, and starts the file over at the limit: with 512-byte
  // chunks that is after 524288 calls.
  void Count(uint64_t bytes) {
    written_ += bytes;
    if (written_ < kRotateBytes) {
      return;
    }
    state_.PauseTiming();
    written_ = 0;
    const bool closed = SandrelCloseFile(file_) != 0;
    // The new handle replaces the old one even when the close failed, so the destructor does not
    // close the old one a second time.
    file_ = SandrelCreateFile(path_.c_str());
    if (!closed || file_ == INVALID_HANDLE_VALUE) {
      state_.SkipWithError("cannot start a fresh output file");
    }
    state_.ResumeTiming();
  }

private:
  benchmark::State &state_;
  // Must stay declared before file_: members are initialised in declaration order, and file_ is
  // opened from this path.
  HostPath path_;
  SandrelHandle file_;
  uint64_t written_ = 0;
};

void BM_CreateWriteAscend(benchmark::State &state) {
  // Declared before file, so the handle is closed before the directory object is destroyed.
  ScratchDir dir;
  const auto size = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> data = Payload(size);
  RotatingHandle file(state, ToHostPath(dir / "chunks.riff"));
  for (auto _ : state) {
    // A fresh record for each chunk, so nothing the routines left in the last one carries over.
    mmmck chunk{};
    chunk.ckid = kChunkId;
    if (mmmCreateChunk(file.get(), &chunk, 0) != 0 ||
        mmmWrite(file.get(), &chunk, data.data(), size) != 0 ||
        mmmAscend(file.get(), &chunk, 1) != 0) {
      state.SkipWithError("chunk routine failed");
      break;
    }
    file.Count(size);
  }
  ReportChunks(state, size);
}
BENCHMARK(BM_CreateWriteAscend)->Apply(ChunkSizes);

// Uses the same id, sizes and payload as BM_CreateWriteAscend, so the two results differ by the
// cost of one call against three.
void BM_WriteChunk(benchmark::State &state) {
  ScratchDir dir;
  const auto size = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> data = Payload(size);
  RotatingHandle file(state, ToHostPath(dir / "chunks.riff"));
  for (auto _ : state) {
    mmmck chunk{};
    if (mmmWriteChunk(file.get(), kChunkId, data.data(), size, &chunk) != 0) {
      state.SkipWithError("mmmWriteChunk failed");
      break;
    }
    file.Count(size);
  }
  ReportChunks(state, size);
}
BENCHMARK(BM_WriteChunk)->Apply(ChunkSizes);

} // namespace
} // namespace sandrel::bench
