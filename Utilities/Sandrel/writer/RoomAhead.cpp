#include "RoomAhead.h"

#include <algorithm>

#include "../platform/ErrorRecord.h"

namespace sandrel::writer {

namespace {

// Asks the volume for the room up to end. Room it holds moves reservedEnd;
// a file system that cannot reserve turns reserving off for the file, which
// then goes on without. False when the volume refused.
bool AskForRoom(WriterSide &side, platform::File &file, uint64_t end) {
  switch (file.Reserve(side.reservedEnd, end - side.reservedEnd)) {
  case platform::Room::kReserved:
    side.reservedEnd = end;
    return true;
  case platform::Room::kUnsupported:
    side.room = kRoomNone;
    return true;
  case platform::Room::kRefused:
    break;
  }
  return false;
}

// Fills the error record for a refused reservation up to end.
int32_t RefuseRoom(const WriterSide &side, uint64_t end) {
  const int32_t error = errors::SystemError();
  errors::Record(SANDREL_OP_RESERVE, error,
                 error != 0 ? nullptr : "the volume refused",
                 "cannot reserve room on the volume for the file up to "
                 "%llu bytes (%llu reserved)",
                 static_cast<unsigned long long>(end),
                 static_cast<unsigned long long>(side.reservedEnd));
  return AVIERR_FILEWRITE;
}

} // namespace

int32_t ReserveMoreRoom(WriterSide &side, platform::File &file, uint64_t end,
                        uint64_t limit) {
  // The filler span that nothing writes takes no room: the room below it
  // is asked for first (without a step past it), then the steps go on
  // behind it, and the span stays a hole where files may be sparse.
  if (side.skipTo > side.reservedEnd && end > side.skipFrom) {
    if (side.reservedEnd < side.skipFrom &&
        !AskForRoom(side, file, side.skipFrom)) {
      return RefuseRoom(side, side.skipFrom);
    }
    if (side.room == kRoomNone) {
      return 0;
    }
    side.reservedEnd = side.skipTo;
    if (end <= side.reservedEnd) {
      return 0;
    }
  }
  // The room from the file's start up to reservedEnd is held: only the
  // part past it is asked for (file systems walk the whole range of a
  // request, so asking from the file's start would make every step cost
  // as much as the file so far).
  if (side.room == kRoomAhead) {
    // The next step boundary at least a whole step past end, or the limit.
    const uint64_t step = (end / kRoomStep + 2) * kRoomStep;
    const uint64_t target = std::max(end, std::min(step, limit));
    if (AskForRoom(side, file, target)) {
      return 0;
    }
    // The volume is nearly full: what it still gives is held, found by
    // halving the distance between end and the step it refused, so that
    // the chunks that fit need no more calls and Status can tell the host
    // how much room is left.
    side.room = kRoomTight;
    if (file.Reserve(side.reservedEnd, end - side.reservedEnd) ==
        platform::Room::kReserved) {
      side.reservedEnd = end;
      uint64_t refused = target;
      while (refused - side.reservedEnd > kRoomGrain) {
        const uint64_t middle =
            (side.reservedEnd + (refused - side.reservedEnd) / 2) / kRoomGrain *
            kRoomGrain;
        if (middle <= side.reservedEnd) {
          break;
        }
        if (file.Reserve(side.reservedEnd, middle - side.reservedEnd) ==
            platform::Room::kReserved) {
          side.reservedEnd = middle;
        } else {
          refused = middle;
        }
      }
      return 0;
    }
  } else if (AskForRoom(side, file, end)) {
    return 0;
  }
  // Every refusal leaves reservedEnd where it was on entry.
  return RefuseRoom(side, end);
}

} // namespace sandrel::writer
