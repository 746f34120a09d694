// The RIFF chunk routines. They keep no state: the caller's record
// describes the chunk, and headers go to the file straight from it.
#include <bit>

#include "Sandrel.h"
#include "FourCC.h"
#include "HostFile.h"

static_assert(std::endian::native == std::endian::little,
              "chunk headers are written straight from little-endian records");

using sandrel::riff::SeekTo;
using sandrel::riff::SkipForward;
using sandrel::riff::Tell;
using sandrel::riff::WriteAll;

namespace {
constexpr uint8_t kPadByte = 0;
}

int32_t mmmCreateChunk(SandrelHandle file, mmmck *chunk, int32_t flags) {
  if (chunk == nullptr) {
    return MMIOERR_CANNOTWRITE;
  }
  uint32_t headerLength = 8;
  if ((flags & MMIO_CREATERIFF) != 0) {
    chunk->ckid = sandrel::riff::kRiff;
    headerLength = 12;
  } else if ((flags & MMIO_CREATELIST) != 0) {
    chunk->ckid = sandrel::riff::kList;
    headerLength = 12;
  } else {
    chunk->fccType = 0;
  }
  chunk->cksize = headerLength - 8;
  uint64_t position = 0;
  if (!Tell(file, position)) {
    return MMIOERR_CANNOTSEEK;
  }
  chunk->headerOffset = position;
  if (!WriteAll(file, chunk, headerLength)) {
    return MMIOERR_CANNOTWRITE;
  }
  return 0;
}

int32_t mmmWrite(SandrelHandle file, mmmck *chunk, const void *data,
                 uint32_t count) {
  if (chunk == nullptr || (data == nullptr && count != 0) ||
      !WriteAll(file, data, count)) {
    return MMIOERR_CANNOTWRITE;
  }
  chunk->cksize += count;
  return 0;
}

int32_t mmmSkip(SandrelHandle file, mmmck *chunk, uint32_t count) {
  if (chunk == nullptr) {
    return MMIOERR_CANNOTSEEK;
  }
  const uint64_t target =
      chunk->headerOffset + 8 + uint64_t{chunk->cksize} + uint64_t{count};
  if (!SeekTo(file, target)) {
    return MMIOERR_CANNOTSEEK;
  }
  chunk->cksize += count;
  return 0;
}

int32_t mmmAscend(SandrelHandle file, mmmck *chunk, int32_t recompute) {
  if (chunk == nullptr) {
    return MMIOERR_CANNOTSEEK;
  }
  if (recompute != 0) {
    uint64_t position = 0;
    if (!Tell(file, position)) {
      return MMIOERR_CANNOTSEEK;
    }
    chunk->cksize = static_cast<uint32_t>(position - chunk->headerOffset - 8);
  }
  const uint32_t odd = chunk->cksize & 1;
  if (!SeekTo(file, chunk->headerOffset)) {
    return MMIOERR_CANNOTSEEK;
  }
  if (!WriteAll(file, chunk, 8)) {
    return MMIOERR_CANNOTWRITE;
  }
  if (!SkipForward(file, uint64_t{chunk->cksize} + odd)) {
    return MMIOERR_CANNOTSEEK;
  }
  return 0;
}

int32_t mmmWriteChunk(SandrelHandle file, uint32_t ckid, const void *data,
                      uint32_t count, mmmck *chunk) {
  if (data == nullptr && count != 0) {
    return MMIOERR_CANNOTWRITE;
  }
  uint32_t header[2] = {ckid, count};
  const void *headerSource = header;
  if (chunk != nullptr) {
    uint64_t position = 0;
    if (!Tell(file, position)) {
      return MMIOERR_CANNOTSEEK;
    }
    chunk->headerOffset = position;
    chunk->ckid = ckid;
    chunk->cksize = count;
    headerSource = chunk;
  }
  if (!WriteAll(file, headerSource, 8) || !WriteAll(file, data, count)) {
    return MMIOERR_CANNOTWRITE;
  }
  if ((count & 1) != 0) {
    if (!WriteAll(file, &kPadByte, 1)) {
      return MMIOERR_CANNOTWRITE;
    }
    if (chunk != nullptr) {
      chunk->cksize = count + 1;
    }
  }
  return 0;
}

int32_t mmmWriteToFile(SandrelHandle file, const void *data, uint32_t count) {
  if ((data == nullptr && count != 0) || !WriteAll(file, data, count)) {
    return MMIOERR_CANNOTWRITE;
  }
  return 0;
}
