// The RIFF chunk routines. They keep no state: the caller's record
// describes the chunk, and headers go to the file straight from it. Each
// routine picks its call set once (see HostFile.h) and runs the same steps
// on it.
#include <bit>

#include "Sandrel.h"
#include "FourCC.h"
#include "HostFile.h"

static_assert(std::endian::native == std::endian::little,
              "chunk headers are written straight from little-endian records");

using sandrel::riff::WithCalls;

namespace {
constexpr uint8_t kPadByte = 0;
} // namespace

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
  return WithCalls(file, [&](auto calls) -> int32_t {
    uint64_t position = 0;
    if (!calls.Tell(position)) {
      return MMIOERR_CANNOTSEEK;
    }
    chunk->headerOffset = position;
    if (!calls.WriteHeader(chunk, headerLength)) {
      return MMIOERR_CANNOTWRITE;
    }
    return 0;
  });
}

int32_t mmmWrite(SandrelHandle file, mmmck *chunk, const void *data,
                 uint32_t count) {
  if (chunk == nullptr || (data == nullptr && count != 0)) {
    return MMIOERR_CANNOTWRITE;
  }
  return WithCalls(file, [&](auto calls) -> int32_t {
    if (!calls.Fits(count)) {
      // The write will send what the buffer holds: when the chunk's header
      // is among it and the data follow right behind what the chunk holds
      // so far, closing the chunk will most likely write this header, which
      // may then go to the file with the rest.
      uint64_t position = 0;
      calls.Tell(position);
      if (position == chunk->headerOffset + 8 + chunk->cksize) {
        const uint32_t header[2] = {chunk->ckid, chunk->cksize + count};
        calls.ExpectPatch(chunk->headerOffset, header);
      }
    }
    if (!calls.WriteContents(data, count)) {
      return MMIOERR_CANNOTWRITE;
    }
    chunk->cksize += count;
    return 0;
  });
}

int32_t mmmSkip(SandrelHandle file, mmmck *chunk, uint32_t count) {
  if (chunk == nullptr) {
    return MMIOERR_CANNOTSEEK;
  }
  const uint64_t target =
      chunk->headerOffset + 8 + uint64_t{chunk->cksize} + uint64_t{count};
  return WithCalls(file, [&](auto calls) -> int32_t {
    if (!calls.SeekTo(target)) {
      return MMIOERR_CANNOTSEEK;
    }
    chunk->cksize += count;
    return 0;
  });
}

int32_t mmmAscend(SandrelHandle file, mmmck *chunk, int32_t recompute) {
  if (chunk == nullptr) {
    return MMIOERR_CANNOTSEEK;
  }
  return WithCalls(file, [&](auto calls) -> int32_t {
    if (recompute != 0) {
      uint64_t position = 0;
      if (!calls.Tell(position)) {
        return MMIOERR_CANNOTSEEK;
      }
      chunk->cksize = static_cast<uint32_t>(position - chunk->headerOffset - 8);
    }
    const uint32_t odd = chunk->cksize & 1;
    if (calls.PatchPendingHeader(chunk, chunk->headerOffset + 8 +
                                            uint64_t{chunk->cksize} + odd)) {
      return 0;
    }
    if (!calls.SeekTo(chunk->headerOffset)) {
      return MMIOERR_CANNOTSEEK;
    }
    if (!calls.WriteHeader(chunk, 8)) {
      return MMIOERR_CANNOTWRITE;
    }
    if (!calls.SkipForward(uint64_t{chunk->cksize} + odd)) {
      return MMIOERR_CANNOTSEEK;
    }
    return 0;
  });
}

int32_t mmmWriteChunk(SandrelHandle file, uint32_t ckid, const void *data,
                      uint32_t count, mmmck *chunk) {
  if (data == nullptr && count != 0) {
    return MMIOERR_CANNOTWRITE;
  }
  return WithCalls(file, [&](auto calls) -> int32_t {
    if (chunk != nullptr) {
      uint64_t position = 0;
      if (!calls.Tell(position)) {
        return MMIOERR_CANNOTSEEK;
      }
      chunk->headerOffset = position;
      chunk->ckid = ckid;
      chunk->cksize = count;
    }
    const uint32_t header[2] = {ckid, count};
    const bool headerWritten = chunk != nullptr ? calls.WriteHeader(chunk, 8)
                                                : calls.WriteAll(header, 8);
    if (!headerWritten || !calls.WriteContents(data, count)) {
      return MMIOERR_CANNOTWRITE;
    }
    if ((count & 1) != 0) {
      if (!calls.WriteContents(&kPadByte, 1)) {
        return MMIOERR_CANNOTWRITE;
      }
      if (chunk != nullptr) {
        chunk->cksize = count + 1;
      }
    }
    return 0;
  });
}

int32_t mmmWriteToFile(SandrelHandle file, const void *data, uint32_t count) {
  if (data == nullptr && count != 0) {
    return MMIOERR_CANNOTWRITE;
  }
  return WithCalls(file, [&](auto calls) -> int32_t {
    return calls.WriteAll(data, count) ? 0 : MMIOERR_CANNOTWRITE;
  });
}
