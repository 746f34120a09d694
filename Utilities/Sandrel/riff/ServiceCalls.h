// The call set (ChunkSteps.h) with which the exported chunk routines make
// their host calls: every call goes through the services in force, so
// services put in force (by tests, say) see each one.
#pragma once

#include <cstdint>

#include "../format/ChunkHeader.h"
#include "../platform/HostServices.h"

namespace sandrel::riff {

/// The host calls of one chunk routine, through the services in force,
/// looked up once.
class ServiceCalls {
public:
  explicit ServiceCalls(host::Handle file)
      : files_(host::Files()), file_(file) {}

  bool Tell(uint64_t &position) {
    return files_.SeekFile64(file_, nullptr, &position,
                             host::kSeekFromCurrent) == 0;
  }
  bool SeekTo(uint64_t position) {
    const auto distance = static_cast<int64_t>(position);
    return files_.SeekFile64(file_, &distance, nullptr, host::kSeekFromStart) ==
           0;
  }
  bool SkipForward(uint64_t count) {
    const auto distance = static_cast<int64_t>(count);
    return files_.SeekFile64(file_, &distance, nullptr,
                             host::kSeekFromCurrent) == 0;
  }
  bool WriteAll(const void *data, uint32_t count) {
    uint32_t transferred = 0;
    return files_.WriteBytes(file_, data, count, &transferred) &&
           transferred == count;
  }
  /// Writes the first length bytes of a chunk record's header (8, or 12
  /// with the list type).
  bool WriteHeader(const mmmck *chunk, uint32_t length) {
    const auto header =
        format::ListHeader(chunk->ckid, chunk->cksize, chunk->fccType);
    return WriteAll(header.data(), length);
  }
  /// Seeks to the chunk's header, rewrites its 8 bytes from the record and
  /// moves forward to resume, which lies behind the header.
  int32_t PatchHeader(const mmmck *chunk, uint64_t resume) {
    if (!SeekTo(chunk->headerOffset)) {
      return MMIOERR_CANNOTSEEK;
    }
    if (!WriteHeader(chunk, 8)) {
      return MMIOERR_CANNOTWRITE;
    }
    if (!SkipForward(resume - chunk->headerOffset - 8)) {
      return MMIOERR_CANNOTSEEK;
    }
    return 0;
  }

private:
  host::FileServices &files_;
  host::Handle file_;
};

} // namespace sandrel::riff
