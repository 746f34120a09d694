// The platform's file services on POSIX: file descriptors behind opaque
// handles, each with a write buffer that keeps the position (see
// WriteBuffer.h), the file system's size limit, and the text conversions.
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "../HostServices.h"
#include "FileSystemLimits.h"
#include "PosixFile.h"
#include "RoomAndSync.h"
#include "TextConversion.h"
#include "Utf16.h"

namespace sandrel::host {
namespace {

// The object keeps no state: a handle points to a SandrelFile, which owns the descriptor, the
// buffer and the position. Methods compare a handle only with INVALID_HANDLE_VALUE, so null or an
// already closed handle must not be passed.
class PosixFileServices final : public FileServices {
public:
  Handle CreateOutputFile(const PathChar *path, uint32_t access,
                          uint32_t /*shareMode*/, uint32_t disposition,
                          uint32_t /*attributes*/) override {
    // Other access modes and dispositions are refused because the open below always truncates and
    // opens for both reading and writing.
    if (path == nullptr || access != kAccessReadWrite ||
        disposition != kCreateAlways) {
      return INVALID_HANDLE_VALUE;
    }
    try {
      std::string utf8;
      // A lone surrogate fails here instead of being replaced, since a replaced character would
      // name a different file.
      if (!posix::PathToUtf8(path, utf8) || utf8.empty()) {
        return INVALID_HANDLE_VALUE;
      }
      int descriptor = -1;
      do {
        descriptor =
            open(utf8.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      } while (descriptor < 0 && errno == EINTR);
      if (descriptor < 0) {
        return INVALID_HANDLE_VALUE;
      }
      // With nothrow, a failed allocation reaches the check below, where the descriptor can still
      // be closed; the catch block no longer sees it.
      auto *file = new (std::nothrow) SandrelFile(descriptor);
      if (file == nullptr) {
        close(descriptor);
        return INVALID_HANDLE_VALUE;
      }
      return file;
    } catch (const std::bad_alloc &) {
      return INVALID_HANDLE_VALUE;
    }
  }

  bool WriteBytes(Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override {
    // Stays 0 when the handle or data is refused. After a failed write it can still hold the part
    // that got through.
    uint32_t done = 0;
    const bool ok = file != INVALID_HANDLE_VALUE &&
                    (data != nullptr || count == 0) &&
                    file->buffer.Write(data, count, &done);
    if (transferred != nullptr) {
      *transferred = done;
    }
    return ok;
  }

  bool CloseFile(Handle file) override {
    if (file == INVALID_HANDLE_VALUE) {
      return false;
    }
    // Bytes still held go out first; the descriptor is released whether
    // they could be written or not, and even when close reports an error.
    const bool flushed = file->buffer.Flush();
    // Not repeated on EINTR: the number may already be free, and a second close could hit a file
    // another thread has just opened.
    const bool closed = close(file->descriptor) == 0;
    delete file;
    return flushed && closed;
  }

  // Makes the current position the end of the file, cutting or extending it. Held bytes must go
  // out first, or a later flush would write them behind the new end.
  bool TruncateFile(Handle file) override {
    if (file == INVALID_HANDLE_VALUE || !file->buffer.Flush()) {
      return false;
    }
    // The buffer holds nothing now; it writes every byte at its absolute
    // offset, so the file may end anywhere behind its run.
    const auto end = static_cast<off_t>(file->buffer.Position());
    int result = 0;
    do {
      result = ftruncate(file->descriptor, end);
    } while (result != 0 && errno == EINTR);
    return result == 0;
  }

  Room ReserveRoom(Handle file, uint64_t offset, uint64_t length) override {
    if (file == INVALID_HANDLE_VALUE) {
      return Room::kRefused;
    }
    // No flush is needed, because the reservation works on absolute offsets and does not depend on
    // what the buffer holds.
    return posix::ReserveRoom(file->descriptor, offset, length);
  }

  bool SyncFile(Handle file) override {
    if (file == INVALID_HANDLE_VALUE || !file->buffer.Flush()) {
      return false;
    }
    // The sync reaches only bytes the kernel already has, hence the flush before it.
    return posix::SyncData(file->descriptor);
  }

  int32_t SeekFile64(Handle file, const int64_t *distance,
                     uint64_t *newPosition, uint32_t origin) override {
    if (file == INVALID_HANDLE_VALUE ||
        (origin != kSeekFromStart && origin != kSeekFromCurrent)) {
      return -1;
    }
    // A null distance counts as 0, so together with kSeekFromCurrent the call asks for the
    // position.
    if (!file->buffer.Seek(distance != nullptr ? *distance : 0,
                           origin == kSeekFromCurrent)) {
      return -1;
    }
    if (newPosition != nullptr) {
      *newPosition = file->buffer.Position();
    }
    return 0;
  }

  output::Sink *SinkOf(Handle file) override {
    // The sink is a member of the file object, so the pointer dies with CloseFile.
    return file != INVALID_HANDLE_VALUE ? &file->writerSink : nullptr;
  }

  int32_t QueryMaxFileSize(const PathChar *path, uint64_t &size) override {
    if (path == nullptr) {
      return -1;
    }
    try {
      std::string utf8;
      if (!posix::PathToUtf8(path, utf8)) {
        return -1;
      }
      return posix::QueryLargestFile(utf8.c_str(), size);
    } catch (const std::bad_alloc &) {
      return -1;
    }
  }

  // The flags are ignored. With outUnits 0 the result is the number of units needed; 0 means
  // failure.
  int MultiByteToWide(uint32_t codePage, uint32_t /*flags*/, const char *text,
                      int bytes, WideChar *out, int outUnits) override {
    return posix::MultiByteToWide(codePage, text, bytes, out, outUnits);
  }

  int WideToMultiByte(uint32_t codePage, uint32_t /*flags*/,
                      const WideChar *text, int units, char *out,
                      int outBytes) override {
    return posix::WideToMultiByte(codePage, text, units, out, outBytes);
  }
};

} // namespace

FileServices &PlatformFiles() {
  static PosixFileServices services;
  return services;
}

} // namespace sandrel::host
