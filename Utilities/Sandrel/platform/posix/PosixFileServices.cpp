// The platform's file services on POSIX: file descriptors behind opaque
// handles, the file system's size limit, and the text conversions.
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "../HostServices.h"
#include "FileSystemLimits.h"
#include "PosixFile.h"
#include "TextConversion.h"
#include "Utf16.h"

namespace sandrel::host {
namespace {

class PosixFileServices final : public FileServices {
public:
  Handle CreateOutputFile(const PathChar *path, uint32_t access,
                          uint32_t /*shareMode*/, uint32_t disposition,
                          uint32_t /*attributes*/) override {
    if (path == nullptr || access != kAccessReadWrite ||
        disposition != kCreateAlways) {
      return INVALID_HANDLE_VALUE;
    }
    try {
      std::string utf8;
      if (!posix::PathToUtf8(path, utf8) || utf8.empty()) {
        return INVALID_HANDLE_VALUE;
      }
      auto *file = new (std::nothrow) SandrelFile{-1};
      if (file == nullptr) {
        return INVALID_HANDLE_VALUE;
      }
      do {
        file->descriptor =
            open(utf8.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      } while (file->descriptor < 0 && errno == EINTR);
      if (file->descriptor < 0) {
        delete file;
        return INVALID_HANDLE_VALUE;
      }
      return file;
    } catch (const std::bad_alloc &) {
      return INVALID_HANDLE_VALUE;
    }
  }

  bool WriteBytes(Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override {
    uint32_t done = 0;
    bool ok = file != INVALID_HANDLE_VALUE && (data != nullptr || count == 0);
    const auto *bytes = static_cast<const char *>(data);
    while (ok && done < count) {
      const ssize_t written = write(file->descriptor, bytes + done, count - done);
      if (written > 0) {
        done += static_cast<uint32_t>(written);
      } else if (written < 0 && errno == EINTR) {
        continue;
      } else {
        ok = false;
      }
    }
    if (transferred != nullptr) {
      *transferred = done;
    }
    return ok;
  }

  bool CloseFile(Handle file) override {
    if (file == INVALID_HANDLE_VALUE) {
      return false;
    }
    // The descriptor is released even when close reports an error.
    const bool ok = close(file->descriptor) == 0;
    delete file;
    return ok;
  }

  int32_t SeekFile64(Handle file, const int64_t *distance,
                     uint64_t *newPosition, uint32_t origin) override {
    if (file == INVALID_HANDLE_VALUE ||
        (origin != kSeekFromStart && origin != kSeekFromCurrent)) {
      return -1;
    }
    const off_t offset = distance != nullptr ? static_cast<off_t>(*distance) : 0;
    const off_t position = lseek(file->descriptor, offset,
                                 origin == kSeekFromStart ? SEEK_SET : SEEK_CUR);
    if (position < 0) {
      return -1;
    }
    if (newPosition != nullptr) {
      *newPosition = static_cast<uint64_t>(position);
    }
    return 0;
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
