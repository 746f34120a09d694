// The steps of the six chunk routines, written once over a set of calls on
// a file: the exported routines run them on the services in force
// (ServiceCalls.h), the writer on its file (writer/Output.h). A call set has
//   bool Tell(uint64_t &position), SeekTo(uint64_t), SkipForward(uint64_t),
//   bool WriteAll(const void *, uint32_t),
//   bool WriteHeader(const mmmck *, uint32_t length),
//   int32_t PatchHeader(const mmmck *, uint64_t resume): the seek to the
//     header, its 8-byte rewrite and the move to resume that close a
//     chunk; 0, MMIOERR_CANNOTSEEK or MMIOERR_CANNOTWRITE.
#pragma once

#include <cstdint>

#include "Sandrel.h"
#include "../format/ChunkHeader.h"
#include "../format/ChunkIds.h"

namespace sandrel::riff::steps {

inline constexpr uint8_t kPadByte = 0;

template <class Calls>
int32_t CreateChunk(Calls &calls, mmmck *chunk, int32_t flags) {
  if (chunk == nullptr) {
    return MMIOERR_CANNOTWRITE;
  }
  uint32_t headerLength = 8;
  if ((flags & MMIO_CREATERIFF) != 0) {
    chunk->ckid = format::kRiff;
    headerLength = 12;
  } else if ((flags & MMIO_CREATELIST) != 0) {
    chunk->ckid = format::kList;
    headerLength = 12;
  } else {
    chunk->fccType = 0;
  }
  chunk->cksize = headerLength - 8;
  uint64_t position = 0;
  if (!calls.Tell(position)) {
    return MMIOERR_CANNOTSEEK;
  }
  chunk->headerOffset = position;
  if (!calls.WriteHeader(chunk, headerLength)) {
    return MMIOERR_CANNOTWRITE;
  }
  return 0;
}

template <class Calls>
int32_t Write(Calls &calls, mmmck *chunk, const void *data, uint32_t count) {
  if (chunk == nullptr || (data == nullptr && count != 0)) {
    return MMIOERR_CANNOTWRITE;
  }
  if (!calls.WriteAll(data, count)) {
    return MMIOERR_CANNOTWRITE;
  }
  chunk->cksize += count;
  return 0;
}

template <class Calls>
int32_t Skip(Calls &calls, mmmck *chunk, uint32_t count) {
  if (chunk == nullptr) {
    return MMIOERR_CANNOTSEEK;
  }
  const uint64_t target =
      chunk->headerOffset + 8 + uint64_t{chunk->cksize} + uint64_t{count};
  if (!calls.SeekTo(target)) {
    return MMIOERR_CANNOTSEEK;
  }
  chunk->cksize += count;
  return 0;
}

template <class Calls>
int32_t Ascend(Calls &calls, mmmck *chunk, int32_t recompute) {
  if (chunk == nullptr) {
    return MMIOERR_CANNOTSEEK;
  }
  if (recompute != 0) {
    uint64_t position = 0;
    if (!calls.Tell(position)) {
      return MMIOERR_CANNOTSEEK;
    }
    chunk->cksize = static_cast<uint32_t>(position - chunk->headerOffset - 8);
  }
  const uint32_t odd = chunk->cksize & 1;
  return calls.PatchHeader(chunk, chunk->headerOffset + 8 +
                                      uint64_t{chunk->cksize} + odd);
}

template <class Calls>
int32_t WriteChunk(Calls &calls, uint32_t ckid, const void *data,
                   uint32_t count, mmmck *chunk) {
  if (data == nullptr && count != 0) {
    return MMIOERR_CANNOTWRITE;
  }
  if (chunk != nullptr) {
    uint64_t position = 0;
    if (!calls.Tell(position)) {
      return MMIOERR_CANNOTSEEK;
    }
    chunk->headerOffset = position;
    chunk->ckid = ckid;
    chunk->cksize = count;
  }
  const auto header = format::ChunkHeader(ckid, count);
  const bool headerWritten = chunk != nullptr
                                 ? calls.WriteHeader(chunk, 8)
                                 : calls.WriteAll(header.data(), 8);
  if (!headerWritten || !calls.WriteAll(data, count)) {
    return MMIOERR_CANNOTWRITE;
  }
  if ((count & 1) != 0) {
    if (!calls.WriteAll(&kPadByte, 1)) {
      return MMIOERR_CANNOTWRITE;
    }
    if (chunk != nullptr) {
      chunk->cksize = count + 1;
    }
  }
  return 0;
}

template <class Calls>
int32_t WriteToFile(Calls &calls, const void *data, uint32_t count) {
  if (data == nullptr && count != 0) {
    return MMIOERR_CANNOTWRITE;
  }
  return calls.WriteAll(data, count) ? 0 : MMIOERR_CANNOTWRITE;
}

} // namespace sandrel::riff::steps
