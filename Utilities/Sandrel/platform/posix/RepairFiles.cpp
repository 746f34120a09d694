// The repair's files on POSIX systems: pread/pwrite, ftruncate,
// fdatasync (and fsync of the directory for a new file's name), the
// volume's free space from fstatvfs, the file's device and inode.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "../../repair/RepairIo.h"
#include "RoomAndSync.h"

namespace sandrel::repair {
namespace {

// Owns its descriptor from construction to destruction and works at absolute offsets, so calls do
// not depend on a shared file position. Failures are told by false alone; nothing goes to an error
// record here.
class PosixRepairFile final : public RepairFile {
public:
  explicit PosixRepairFile(int descriptor) : descriptor_(descriptor) {}
  ~PosixRepairFile() override { ::close(descriptor_); }
  PosixRepairFile(const PosixRepairFile &) = delete;
  PosixRepairFile &operator=(const PosixRepairFile &) = delete;

  bool Size(uint64_t &size) override {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) {
      return false;
    }
    size = static_cast<uint64_t>(info.st_size);
    return true;
  }

  // Succeeds only when all length bytes were read: short reads are continued and interrupted ones
  // repeated. Reaching the end of the file first is a failure, with out possibly partly filled. A
  // length of 0 succeeds without a call.
  bool Read(uint64_t offset, void *out, size_t length) override {
    auto *bytes = static_cast<char *>(out);
    while (length > 0) {
      const ssize_t got =
          ::pread(descriptor_, bytes, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return false;
      }
      bytes += got;
      offset += static_cast<uint64_t>(got);
      length -= static_cast<size_t>(got);
    }
    return true;
  }

  // Continues after short writes until everything is written. On false, a leading part of the data
  // may already be in the file, and the caller is not told how much.
  bool Write(uint64_t offset, const void *data, size_t length) override {
    const auto *bytes = static_cast<const char *>(data);
    while (length > 0) {
      const ssize_t put =
          ::pwrite(descriptor_, bytes, length, static_cast<off_t>(offset));
      if (put < 0 && errno == EINTR) {
        continue;
      }
      if (put <= 0) {
        return false;
      }
      bytes += put;
      offset += static_cast<uint64_t>(put);
      length -= static_cast<size_t>(put);
    }
    return true;
  }

  bool Truncate(uint64_t size) override {
    return ::ftruncate(descriptor_, static_cast<off_t>(size)) == 0;
  }

  // Covers the file's data; the name of a newly created file needs SyncEntry as well.
  bool Sync() override { return host::posix::SyncData(descriptor_); }

  bool FreeSpace(uint64_t &bytes) override {
    struct statvfs info {};
    if (::fstatvfs(descriptor_, &info) != 0) {
      return false;
    }
    bytes = static_cast<uint64_t>(info.f_bavail) *
            static_cast<uint64_t>(info.f_frsize);
    // Blocks the file holds past its end (room a writer reserved ahead and
    // did not give back) take the writes behind the end as well.
    struct stat file {};
    if (::fstat(descriptor_, &file) == 0 && file.st_size >= 0) {
      const auto held = static_cast<uint64_t>(file.st_blocks) * 512;
      // Counts the pages that the size itself needs, so that only blocks beyond them are added. A
      // size of 10000 needs 12288 bytes; a file holding 64 blocks has 32768, which adds 20480.
      // Where holes leave fewer blocks than the size needs, the test below keeps the unsigned
      // difference from wrapping.
      const uint64_t used =
          (static_cast<uint64_t>(file.st_size) + 4095) / 4096 * 4096;
      bytes += held > used ? held - used : 0;
    }
    return true;
  }

  bool Identity(FileIdentity &identity) override {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) {
      return false;
    }
    // Device and inode together name the file itself, so two paths that lead to the same file give
    // equal identities.
    identity.volume = static_cast<uint64_t>(info.st_dev);
    identity.file = static_cast<uint64_t>(info.st_ino);
    return true;
  }

private:
  int descriptor_;
};

// Takes over the result of open, including its -1, and returns null for whatever cannot be used.
// Only regular files pass, since sizes, offsets and truncation have no such meaning for
// directories, pipes or devices. On each failure after a successful open the descriptor is closed
// here, so callers have nothing to release.
std::unique_ptr<RepairFile> Adopt(int descriptor) {
  if (descriptor < 0) {
    return nullptr;
  }
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(descriptor);
    return nullptr;
  }
  // The non-throwing new gives null when memory runs out, which leaves the chance to close the
  // descriptor that no object owns yet.
  std::unique_ptr<RepairFile> file(new (std::nothrow)
                                       PosixRepairFile(descriptor));
  if (!file) {
    ::close(descriptor);
  }
  return file;
}

class PosixRepairFiles final : public RepairFiles {
public:
  std::unique_ptr<RepairFile> OpenExisting(const char *pathUtf8,
                                           bool writable) override {
    return Adopt(::open(pathUtf8, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC));
  }

  // An existing file is emptied by the open itself, before Adopt looks at it.
  std::unique_ptr<RepairFile> Create(const char *pathUtf8) override {
    return Adopt(
        ::open(pathUtf8, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  }

  bool Remove(const char *pathUtf8) override { return ::unlink(pathUtf8) == 0; }

  // The name lives in the directory: the directory is synced. File systems
  // that keep no directory to sync refuse with EINVAL; nothing is left to
  // do there.
  bool SyncEntry(const char *pathUtf8) override {
    // Finds the directory part of the path: "a/b" gives "a", "b" gives the current directory, and
    // "/b" gives the root, which would otherwise come out as an empty string.
    const char *slash = std::strrchr(pathUtf8, '/');
    const std::string directory =
        slash == nullptr   ? std::string(".")
        : slash == pathUtf8 ? std::string("/")
                            : std::string(pathUtf8, slash);
    int descriptor = -1;
    do {
      descriptor =
          ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
      return false;
    }
    int result = 0;
    do {
      result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    const bool synced = result == 0 || errno == EINVAL;
    ::close(descriptor);
    return synced;
  }
};

} // namespace

// The one instance is built on the first call and lives until the program ends; it holds no state,
// so callers can share it.
RepairFiles &PlatformRepairFiles() {
  static PosixRepairFiles files;
  return files;
}

} // namespace sandrel::repair
