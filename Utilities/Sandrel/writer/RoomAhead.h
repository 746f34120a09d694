// Room kept reserved on the volume ahead of the file's end, so that a full
// volume refuses a chunk before any of it is written instead of failing
// bytes of chunks already acknowledged (which may wait in a write buffer).
//
// Before a chunk goes out, the writer asks for room up to the end of
// everything Close would write with that chunk in the file: the chunk, its
// index entries and the segment's closing indexes. Room is taken in steps
// of kRoomStep (up to the file's limit), so most chunks find it reserved
// already and cost one comparison. When the volume refuses a step, the
// writer holds what the volume still gives (found by halving), and each
// chunk past it asks for just what it needs; when that is refused too, the
// chunk is refused, and everything Close needs for the chunks before it is
// still reserved.
#pragma once

#include <cstdint>

#include "../platform/File.h"
#include "WriterSide.h"

namespace sandrel::writer {

inline constexpr uint64_t kRoomStep = uint64_t{16} << 20;
/// How finely the room left on a nearly full volume is found.
inline constexpr uint64_t kRoomGrain = uint64_t{256} << 10;

/// Room the repair needs beyond what Close writes (the header lists it
/// rewrites, headerSpan bytes at most, and some slack), kept as well, so
/// that a recording cut off on a full volume can still be finished there.
constexpr uint64_t RepairRoom(uint32_t headerSpan) {
  return uint64_t{headerSpan} + 8192;
}

/// Makes room up to end (limit: the file's own limit, which a step does not
/// pass). Returns 0, or AVIERR_FILEWRITE with the error record filled when
/// the volume refuses; where the file system cannot reserve, 0 always.
int32_t EnsureRoom(WriterSide &side, platform::File &file, uint64_t end,
                   uint64_t limit);

/// The slow path of EnsureRoom, for an end past the reserved room.
int32_t ReserveMoreRoom(WriterSide &side, platform::File &file, uint64_t end,
                        uint64_t limit);

inline int32_t EnsureRoom(WriterSide &side, platform::File &file, uint64_t end,
                          uint64_t limit) {
  if (end <= side.reservedEnd || side.room == kRoomNone) {
    return 0;
  }
  return ReserveMoreRoom(side, file, end, limit);
}

} // namespace sandrel::writer
