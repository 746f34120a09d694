// The RIFF layer alone: the same data chunks through mmmCreateChunk,
// mmmWrite and mmmAscend on a handle of the platform's files, with no AVI
// header, index or stream bookkeeping. Set beside the library on a file
// that discards its bytes, it splits the library's own time between the
// chunk layer and the writer above it.
#include <string>

#include "Sandrel.h"
#include "Workload.h"

namespace sandrel::bench {

RunResult RunRoutines(const Workload &work) {
  const std::vector<uint8_t> data = Payload(work.chunkBytes);
  RunResult run;
  const std::basic_string<SandrelPathChar> path(work.path.begin(),
                                                work.path.end());
  const Stopwatch stopwatch;
  SandrelHandle file = SandrelCreateFile(path.c_str());
  if (file == INVALID_HANDLE_VALUE) {
    run.error = "cannot create the file";
    return run;
  }
  bool ok = true;
  for (uint64_t i = 0; ok && i < work.chunks; ++i) {
    mmmck chunk{};
    chunk.ckid = StreamOf(work.layout, i) == 0 ? 0x63643030u : 0x62773130u;
    ok = mmmCreateChunk(file, &chunk, 0) == 0 &&
         mmmWrite(file, &chunk, data.data(), work.chunkBytes) == 0 &&
         mmmAscend(file, &chunk, 1) == 0;
  }
  ok = SandrelCloseFile(file) != 0 && ok;
  stopwatch.Stop(run);
  run.ok = ok;
  if (!ok) {
    run.error = "a chunk routine failed";
  }
  return run;
}

} // namespace sandrel::bench
