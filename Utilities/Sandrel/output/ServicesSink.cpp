#include "ServicesSink.h"

namespace sandrel::output {

bool ServicesSink::MoveTo(uint64_t offset) {
  if (positionKnown_ && position_ == offset) {
    return true;
  }
  const auto distance = static_cast<int64_t>(offset);
  if (offset > uint64_t{INT64_MAX} ||
      host::Files().SeekFile64(file_, &distance, nullptr,
                               host::kSeekFromStart) != 0) {
    positionKnown_ = false;
    return false;
  }
  position_ = offset;
  positionKnown_ = true;
  return true;
}

bool ServicesSink::Write(uint64_t offset, const void *data, uint32_t count) {
  if (!MoveTo(offset)) {
    return false;
  }
  uint32_t transferred = 0;
  const bool ok = host::Files().WriteBytes(file_, data, count, &transferred) &&
                  transferred == count;
  if (ok) {
    position_ += count;
  } else {
    // The services leave the position wherever the failure left it.
    positionKnown_ = false;
  }
  return ok;
}

bool ServicesSink::Patch(uint64_t offset, const uint8_t (&header)[8]) {
  return Write(offset, header, 8);
}

bool ServicesSink::Truncate(uint64_t end) {
  if (!MoveTo(end) || !host::Files().TruncateFile(file_)) {
    return false;
  }
  // The room past the end is given back with the bytes.
  if (reservedEnd_ > end) {
    reservedEnd_ = end;
  }
  return true;
}

host::Room ServicesSink::Reserve(uint64_t end) {
  // Only the part past the room held already is asked for: a file system
  // walks the whole range of each request, so asking from the file's start
  // every time would make each step cost as much as the file so far.
  if (end <= reservedEnd_) {
    return host::Room::kReserved;
  }
  const host::Room room =
      host::Files().ReserveRoom(file_, reservedEnd_, end - reservedEnd_);
  if (room == host::Room::kReserved) {
    reservedEnd_ = end;
  }
  return room;
}

bool ServicesSink::HandOver() {
  // The services hold nothing back from the operating system.
  return true;
}

bool ServicesSink::Sync() {
  return host::Files().SyncFile(file_);
}

bool ServicesSink::Close() {
  return host::Files().CloseFile(file_);
}

} // namespace sandrel::output
