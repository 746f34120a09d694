// The host services table over the system's files, as the POSIX build
// offers it: each handle is a file of platform::SystemFiles() with a write
// buffer in front (BufferedFile.h) and the position the table's seeks move,
// so the chunk routines' small writes reach the file in few large ones.
// (On Windows a handle is the system's own, which a host may create itself,
// and the table is the Windows calls: platform/win32.)
#include <new>

#include "../platform/FileSystem.h"
#include "../platform/HostServices.h"
#include "../platform/TextConversion.h"
#include "BufferedFile.h"

struct SandrelFile {
  explicit SandrelFile(std::unique_ptr<sandrel::platform::File> opened)
      : file(std::move(opened)) {}

  sandrel::output::BufferedFile file;
  uint64_t position = 0;
};

namespace sandrel::host {
namespace {

class HandleFiles final : public FileServices {
public:
  Handle CreateOutputFile(const PathChar *path, uint32_t access,
                          uint32_t /*shareMode*/, uint32_t disposition,
                          uint32_t /*attributes*/) override {
    if (path == nullptr || access != kAccessReadWrite ||
        disposition != kCreateAlways) {
      return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<platform::File> file =
        platform::SystemFiles().Create(platform::FilePath::Host(path));
    if (!file) {
      return INVALID_HANDLE_VALUE;
    }
    auto *handle = new (std::nothrow) SandrelFile(std::move(file));
    if (handle == nullptr) {
      // new failed before the handle took the file, which closes now.
      return INVALID_HANDLE_VALUE;
    }
    return handle;
  }

  bool WriteBytes(Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override {
    uint64_t done = 0;
    const platform::Piece piece{data, count};
    const bool ok =
        file != INVALID_HANDLE_VALUE && (data != nullptr || count == 0) &&
        file->file.WriteGathered(file->position, {&piece, 1}, &done);
    if (file != INVALID_HANDLE_VALUE) {
      file->position += done;
    }
    if (transferred != nullptr) {
      *transferred = static_cast<uint32_t>(done);
    }
    return ok;
  }

  bool CloseFile(Handle file) override {
    if (file == INVALID_HANDLE_VALUE) {
      return false;
    }
    // Bytes still held go out first; the file is released whether they
    // could be written or not, and even when the close reports an error.
    const bool closed = file->file.Close();
    delete file;
    return closed;
  }

  bool TruncateFile(Handle file) override {
    return file != INVALID_HANDLE_VALUE && file->file.Truncate(file->position);
  }

  Room ReserveRoom(Handle file, uint64_t offset, uint64_t length) override {
    if (file == INVALID_HANDLE_VALUE) {
      return Room::kRefused;
    }
    return file->file.Reserve(offset, length);
  }

  bool SyncFile(Handle file) override {
    return file != INVALID_HANDLE_VALUE && file->file.Sync();
  }

  int32_t SeekFile64(Handle file, const int64_t *distance,
                     uint64_t *newPosition, uint32_t origin) override {
    if (file == INVALID_HANDLE_VALUE ||
        (origin != kSeekFromStart && origin != kSeekFromCurrent)) {
      return -1;
    }
    const uint64_t base = origin == kSeekFromCurrent ? file->position : 0;
    const int64_t move = distance != nullptr ? *distance : 0;
    // File offsets are signed 64-bit to the system.
    if (move >= 0 ? static_cast<uint64_t>(move) > uint64_t{INT64_MAX} - base
                  : uint64_t{0} - static_cast<uint64_t>(move) > base) {
      return -1;
    }
    file->position = base + static_cast<uint64_t>(move);
    if (newPosition != nullptr) {
      *newPosition = file->position;
    }
    return 0;
  }

  int32_t QueryMaxFileSize(const PathChar *path, uint64_t &size) override {
    if (path == nullptr) {
      return -1;
    }
    return platform::SystemFiles().LargestFile(platform::FilePath::Host(path),
                                               size);
  }

  int MultiByteToWide(uint32_t codePage, uint32_t flags, const char *text,
                      int bytes, WideChar *out, int outUnits) override {
    return SystemMultiByteToWide(codePage, flags, text, bytes, out, outUnits);
  }

  int WideToMultiByte(uint32_t codePage, uint32_t flags, const WideChar *text,
                      int units, char *out, int outBytes) override {
    return SystemWideToMultiByte(codePage, flags, text, units, out, outBytes);
  }

  bool ThreadTextIsUtf8(const char *text) override {
    return SystemThreadTextIsUtf8(text);
  }
};

} // namespace

FileServices &PlatformFiles() {
  static HandleFiles services;
  return services;
}

} // namespace sandrel::host
