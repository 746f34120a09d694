// What a RIFF segment holds besides its data chunks, and what a segment's
// budget sets aside for it. The first segment ('AVI ') begins with the
// header region, its 'movi' list behind it, and ends with 'idx1'; every
// later one ('AVIX') begins with its own heads.
#pragma once

#include <cstdint>

#include "ChunkIds.h"

namespace sandrel::format {

/// An 'AVIX' segment's heads: "RIFF" size "AVIX", then "LIST" size "movi";
/// its first chunk follows.
inline constexpr uint32_t kSegmentHeadBytes = 2 * kListHeaderBytes;
/// What the first segment adds to the header region besides its chunks
/// and their index entries: the 'movi' list's header and 'idx1''s header.
inline constexpr uint32_t kFirstSegmentFrameBytes =
    kListHeaderBytes + kChunkHeaderBytes;
/// What every segment's budget sets aside for each stream.
inline constexpr uint32_t kSegmentBytesPerStream = 40;
/// The budget every data chunk takes beside its data: its header, its pad
/// byte and its index entries fit in it.
inline constexpr uint64_t kChunkAllowance = 32;
/// The budget a 'rec ' list takes: its header and its 'idx1' entry.
inline constexpr uint64_t kRecListAllowance = 28;

/// What the first segment's budget sets aside beside the header region.
constexpr uint64_t FirstSegmentOverhead(uint64_t streams) {
  return kSegmentBytesPerStream * streams + kFirstSegmentFrameBytes;
}

/// What an 'AVIX' segment's budget sets aside.
constexpr uint64_t NextSegmentOverhead(uint64_t streams) {
  return kSegmentBytesPerStream * streams + kSegmentHeadBytes;
}

// These numbers are the budgets every file was written with.
static_assert(FirstSegmentOverhead(1) == 60 && NextSegmentOverhead(1) == 64);

} // namespace sandrel::format
