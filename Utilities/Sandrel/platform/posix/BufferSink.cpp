#include "BufferSink.h"
#include "RoomAndSync.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "../ErrorRecord.h"
#include "../HostServices.h"

namespace sandrel::host::posix {

bool BufferSink::Write(uint64_t offset, const void *data, uint32_t count) {
  const bool failedBefore = buffer_.Failed();
  // A write that continues the one just before it (a chunk's data behind
  // its header) takes that write's clock reading; the one after reads the
  // clock again, so bytes never wait on a reading older than two writes.
  const bool continues = clockRead_ && offset == buffer_.Position();
  if (!continues && offset != buffer_.Position() &&
      !buffer_.Seek(static_cast<int64_t>(offset), false)) {
    errors::ClearSystemError();
    return errors::WriteRefused(count, offset, failedBefore);
  }
  uint32_t transferred = 0;
  const bool ok = continues ? buffer_.WriteContinuing(data, count, &transferred)
                            : buffer_.Write(data, count, &transferred);
  clockRead_ = !continues;
  if (ok && transferred == count) {
    return true;
  }
  return errors::WriteRefused(count, offset, failedBefore);
}

bool BufferSink::WriteChunk(uint64_t offset, const uint8_t (&header)[8],
                            const void *data, uint32_t count, bool writePad) {
  // The whole chunk lands in the pending run in one copy, with one reading
  // of the clock; anything else (a full run, a large chunk, a run that has
  // waited its time) takes the calls of its pieces.
  if (buffer_.PutChunk(offset, header, data, count, writePad)) {
    clockRead_ = false;
    return true;
  }
  return Sink::WriteChunk(offset, header, data, count, writePad);
}

bool BufferSink::WriteAhead(uint64_t offset, const void *data,
                            uint32_t count) {
  const bool failedBefore = buffer_.Failed();
  errors::ClearSystemError();
  bool ok = false;
  if (!buffer_.WriteApart(offset, data, count, &ok)) {
    // Bytes that touch the pending run, or pass the file's end, take the
    // buffer's way: the run goes first.
    clockRead_ = false;
    return Write(offset, data, count);
  }
  return ok || errors::WriteRefused(count, offset, failedBefore);
}

bool BufferSink::Patch(uint64_t offset, const uint8_t (&header)[8]) {
  if (buffer_.PatchPending(offset, header, buffer_.Position())) {
    return true;
  }
  clockRead_ = false;
  return Write(offset, header, 8);
}

bool BufferSink::Truncate(uint64_t end) {
  errors::ClearSystemError();
  if (!buffer_.Flush()) {
    return errors::TruncateRefused();
  }
  buffer_.Seek(static_cast<int64_t>(end), false);
  int result = 0;
  do {
    result = ftruncate(descriptor_, static_cast<off_t>(end));
  } while (result != 0 && errno == EINTR);
  // The room past the end is given back with the bytes.
  if (result == 0 && reservedEnd_ > end) {
    reservedEnd_ = end;
  }
  return result == 0 || errors::TruncateRefused();
}

host::Room BufferSink::Reserve(uint64_t end) {
  // The room is set aside without changing the file's size, so the file
  // ends where its bytes end whatever was reserved. Only the part past the
  // room held already is asked for: file systems walk the whole range of a
  // request (tmpfs page by page), so asking from the file's start each time
  // made every step cost as much as the file so far.
  errors::ClearSystemError();
  if (end <= reservedEnd_) {
    return host::Room::kReserved;
  }
  if (costlyReservation_ < 0) {
    costlyReservation_ = posix::ReservationCostsAPage(descriptor_) ? 1 : 0;
  }
  if (costlyReservation_ != 0 &&
      posix::FreeBytes(descriptor_) >=
          posix::kAmpleFreeBytes + (end - reservedEnd_)) {
    // Reserving on tmpfs takes about as long as writing the pages: while
    // the volume has ample room, the room found is taken as held.
    return host::Room::kReserved;
  }
  const host::Room room =
      posix::ReserveRoom(descriptor_, reservedEnd_, end - reservedEnd_);
  if (room == host::Room::kReserved) {
    reservedEnd_ = end;
  }
  return room;
}

bool BufferSink::HandOver() {
  const bool failedBefore = buffer_.Failed();
  const auto pending = static_cast<uint32_t>(buffer_.Pending());
  errors::ClearSystemError();
  return buffer_.Flush() ||
         errors::WriteRefused(pending, buffer_.Position() - pending,
                              failedBefore);
}

bool BufferSink::Sync() {
  errors::ClearSystemError();
  if (!buffer_.Flush()) {
    return errors::SyncRefused();
  }
  int result = 0;
  do {
    result = fdatasync(descriptor_);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errors::SyncRefused();
}

bool BufferSink::Close() {
  errors::ClearSystemError();
  // Deletes the file object, this sink with it.
  return PlatformFiles().CloseFile(&file_) || errors::CloseRefused();
}

} // namespace sandrel::host::posix
