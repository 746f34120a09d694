/*
 * Sends positioned writes through a write buffer and keeps the file behind it in step. Pieces that
 * were not taken in one copy are written here in order, in 32-bit counts. Reads, size queries,
 * holes, truncation, sync and close flush the buffer first, because the file does not yet have the
 * pending bytes.
 */
#include "BufferedFile.h"

#include <cstdint>

#include "../platform/ErrorRecord.h"

namespace sandrel::output {

bool BufferedFile::WriteOne(uint64_t offset, const void *data, uint32_t count,
                            uint32_t *transferred) {
  // A write that continues the one just before it (a chunk's data behind
  // its header) takes that write's clock reading; the one after reads the
  // clock again, so bytes never wait on a reading older than two writes.
  const bool continues = clockRead_ && offset == buffer_.Position();
  if (!continues && offset != buffer_.Position() &&
      !buffer_.Seek(static_cast<int64_t>(offset), false)) {
    *transferred = 0;
    return false;
  }
  const bool ok = continues ? buffer_.WriteContinuing(data, count, transferred)
                            : buffer_.Write(data, count, transferred);
  // A header of 8 bytes at 100 sets this, so data at 108 continues it; that write clears it again.
  clockRead_ = !continues;
  return ok && *transferred == count;
}

// Places the pieces back to back from offset. On failure, written still counts the part that went
// through: 8 bytes done and 40 of the next piece give 48.
bool BufferedFile::WritePieces(uint64_t offset,
                               std::span<const platform::Piece> pieces,
                               uint64_t *written) {
  uint64_t done = 0;
  for (const platform::Piece &piece : pieces) {
    // The buffer takes 32-bit counts: a longer piece goes in parts.
    const auto *bytes = static_cast<const uint8_t *>(piece.data);
    size_t left = piece.length;
    // Runs at least once, so an empty piece still makes one write of 0 bytes.
    do {
      const auto count =
          static_cast<uint32_t>(left < UINT32_MAX ? left : UINT32_MAX);
      // Taken before the write, which may itself put the buffer in the failed state.
      const bool failedBefore = buffer_.Failed();
      errors::ClearSystemError();
      uint32_t transferred = 0;
      if (!WriteOne(offset + done, bytes, count, &transferred)) {
        if (written != nullptr) {
          *written = done + transferred;
        }
        return errors::WriteRefused(count, offset + done, failedBefore);
      }
      done += count;
      bytes += count;
      left -= count;
    } while (left != 0);
  }
  if (written != nullptr) {
    *written = done;
  }
  return true;
}

bool BufferedFile::Read(uint64_t offset, void *out, size_t length) {
  return Flush() && file_.Read(offset, out, length);
}

bool BufferedFile::Size(uint64_t &size) {
  return Flush() && file_.Size(size);
}

bool BufferedFile::Truncate(uint64_t end) {
  errors::ClearSystemError();
  // Held bytes go out first, so that the cut applies to them too.
  if (!buffer_.Flush()) {
    return errors::TruncateRefused();
  }
  buffer_.Seek(static_cast<int64_t>(end), false);
  return file_.Truncate(end);
}

bool BufferedFile::LeaveHole(uint64_t offset, uint64_t length) {
  return Flush() && file_.LeaveHole(offset, length);
}

bool BufferedFile::WriteAhead(uint64_t offset, const void *data, size_t count) {
  bool ok = false;
  // The return value tells whether the buffer took the write, ok whether it succeeded.
  if (!buffer_.WriteApart(offset, data, count, &ok)) {
    return Write(offset, data, count);
  }
  // The file below has recorded why when it failed.
  return ok;
}

bool BufferedFile::Flush() {
  const bool failedBefore = buffer_.Failed();
  // Read before the flush changes it: position 1000 with 200 pending reports a failure at 800.
  const auto pending = static_cast<uint32_t>(buffer_.Pending());
  errors::ClearSystemError();
  return buffer_.Flush() ||
         errors::WriteRefused(pending, buffer_.Position() - pending,
                              failedBefore);
}

bool BufferedFile::Sync() {
  errors::ClearSystemError();
  if (!buffer_.Flush()) {
    return errors::SyncRefused();
  }
  return file_.Sync();
}

bool BufferedFile::Close() {
  errors::ClearSystemError();
  const bool flushed = buffer_.Flush() || errors::CloseRefused();
  // Closes the file even when the flush failed; the result still reports that failure.
  const bool closed = file_.Close();
  return flushed && closed;
}

} // namespace sandrel::output
