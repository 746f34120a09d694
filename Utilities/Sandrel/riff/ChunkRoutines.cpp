// The exported RIFF chunk routines. They keep no state: the caller's
// record describes the chunk, and headers go to the file straight from it.
// Every host call goes through the services in force (ServiceCalls.h); the
// steps themselves are shared with the writer (ChunkSteps.h).
#include <bit>

#include "Sandrel.h"
#include "ChunkSteps.h"
#include "ServiceCalls.h"

static_assert(std::endian::native == std::endian::little,
              "chunk headers are written straight from little-endian records");

namespace steps = sandrel::riff::steps;
using sandrel::riff::ServiceCalls;

int32_t mmmCreateChunk(SandrelHandle file, mmmck *chunk, int32_t flags) {
  ServiceCalls calls(file);
  return steps::CreateChunk(calls, chunk, flags);
}

int32_t mmmWrite(SandrelHandle file, mmmck *chunk, const void *data,
                 uint32_t count) {
  ServiceCalls calls(file);
  return steps::Write(calls, chunk, data, count);
}

int32_t mmmSkip(SandrelHandle file, mmmck *chunk, uint32_t count) {
  ServiceCalls calls(file);
  return steps::Skip(calls, chunk, count);
}

int32_t mmmAscend(SandrelHandle file, mmmck *chunk, int32_t recompute) {
  ServiceCalls calls(file);
  return steps::Ascend(calls, chunk, recompute);
}

int32_t mmmWriteChunk(SandrelHandle file, uint32_t ckid, const void *data,
                      uint32_t count, mmmck *chunk) {
  ServiceCalls calls(file);
  return steps::WriteChunk(calls, ckid, data, count, chunk);
}

int32_t mmmWriteToFile(SandrelHandle file, const void *data, uint32_t count) {
  ServiceCalls calls(file);
  return steps::WriteToFile(calls, data, count);
}
