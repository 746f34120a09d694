#include "RoomAhead.h"

#include <algorithm>

#include "../platform/ErrorRecord.h"

namespace sandrel::writer {

int32_t ReserveMoreRoom(WriterSide &side, output::Sink &sink, uint64_t end,
                        uint64_t limit) {
  // The sink holds the room from the file's start up to end; it asks the
  // system only for the part it does not hold yet.
  const uint64_t from = side.reservedEnd;
  if (side.room == kRoomAhead) {
    // The next step boundary at least a whole step past end, or the limit.
    const uint64_t step = (end / kRoomStep + 2) * kRoomStep;
    const uint64_t target = std::max(end, std::min(step, limit));
    switch (sink.Reserve(target)) {
    case host::Room::kReserved:
      side.reservedEnd = target;
      return 0;
    case host::Room::kUnsupported:
      side.room = kRoomNone;
      return 0;
    case host::Room::kRefused:
      break;
    }
    // The volume is nearly full: what it still gives is held, found by
    // halving the distance between end and the step it refused, so that
    // the chunks that fit need no more calls and Status can tell the host
    // how much room is left.
    side.room = kRoomTight;
    if (sink.Reserve(end) == host::Room::kReserved) {
      side.reservedEnd = end;
      uint64_t refused = target;
      while (refused - side.reservedEnd > kRoomGrain) {
        const uint64_t middle =
            (side.reservedEnd + (refused - side.reservedEnd) / 2) / kRoomGrain *
            kRoomGrain;
        if (middle <= side.reservedEnd) {
          break;
        }
        if (sink.Reserve(middle) == host::Room::kReserved) {
          side.reservedEnd = middle;
        } else {
          refused = middle;
        }
      }
      return 0;
    }
  } else {
    switch (sink.Reserve(end)) {
    case host::Room::kReserved:
      side.reservedEnd = end;
      return 0;
    case host::Room::kUnsupported:
      side.room = kRoomNone;
      return 0;
    case host::Room::kRefused:
      break;
    }
  }
  const int32_t error = errors::SystemError();
  errors::Record(SANDREL_OP_RESERVE, error,
                 error != 0 ? nullptr : "the volume refused",
                 "cannot reserve room on the volume for the file up to "
                 "%llu bytes (%llu reserved)",
                 static_cast<unsigned long long>(end),
                 static_cast<unsigned long long>(from));
  return AVIERR_FILEWRITE;
}

} // namespace sandrel::writer
