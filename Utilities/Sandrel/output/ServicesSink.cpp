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
  return MoveTo(end) && host::Files().TruncateFile(file_);
}

host::Room ServicesSink::Reserve(uint64_t end) {
  if (end <= reserved_) {
    return host::Room::kReserved;
  }
  const host::Room room =
      host::Files().ReserveRoom(file_, reserved_, end - reserved_);
  if (room == host::Room::kReserved) {
    reserved_ = end;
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
