// The yardstick: the bytes of one data chunk (8-byte header and data) with
// one plain write(2) each, in the same scratch directory. No library code
// is involved; this is as fast as the file system takes the bytes.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "BenchSupport.h"

namespace sandrel::bench {
namespace {

int OpenTruncated(const std::filesystem::path &path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool WriteWhole(int descriptor, const uint8_t *bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = write(descriptor, bytes, count);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

void BM_PlainWrite(benchmark::State &state) {
  ScratchDir dir;
  const auto size = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> bytes = Payload(size + 8);
  const auto path = dir / "plain.bin";
  int descriptor = OpenTruncated(path);
  if (descriptor < 0) {
    state.SkipWithError("cannot create the output file");
    return;
  }
  uint64_t written = 0;
  for (auto _ : state) {
    if (!WriteWhole(descriptor, bytes.data(), bytes.size())) {
      state.SkipWithError("write failed");
      break;
    }
    written += size;
    if (written >= kRotateBytes) {
      state.PauseTiming();
      written = 0;
      close(descriptor);
      descriptor = OpenTruncated(path);
      state.ResumeTiming();
      if (descriptor < 0) {
        state.SkipWithError("cannot start a fresh output file");
        break;
      }
    }
  }
  if (descriptor >= 0) {
    close(descriptor);
  }
  ReportChunks(state, size);
}
BENCHMARK(BM_PlainWrite)->Apply(ChunkSizes);

} // namespace
} // namespace sandrel::bench
