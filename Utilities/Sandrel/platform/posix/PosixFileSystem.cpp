// The operating system's files on POSIX: descriptors opened by their UTF-8
// path (a host's UTF-16 path converted first), and the file system's
// largest file.
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../ErrorRecord.h"
#include "../FileSystem.h"
#include "DescriptorFile.h"
#include "FileSystemLimits.h"
#include "Utf16.h"

namespace sandrel::platform {
namespace {

// The path as the system takes it; false when it cannot be one (a lone
// surrogate, an embedded zero, nothing at all).
bool SystemPath(const FilePath &path, std::string &out) {
  try {
    if (path.host != nullptr) {
      return host::posix::PathToUtf8(path.host, out) && !out.empty();
    }
    if (path.utf8 != nullptr) {
      out = path.utf8;
      return !out.empty();
    }
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
  }
  return false;
}

int OpenDescriptor(const std::string &path, int flags) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

std::unique_ptr<File> Adopt(int descriptor) {
  std::unique_ptr<File> file(new (std::nothrow)
                                 posix::DescriptorFile(descriptor));
  if (!file) {
    ::close(descriptor);
    errno = ENOMEM;
  }
  return file;
}

class PosixFileSystem final : public FileSystem {
public:
  std::unique_ptr<File> Create(const FilePath &path) override {
    errors::ClearSystemError();
    std::string system;
    const int descriptor =
        SystemPath(path, system)
            ? OpenDescriptor(system, O_RDWR | O_CREAT | O_TRUNC)
            : -1;
    std::unique_ptr<File> file = descriptor >= 0 ? Adopt(descriptor) : nullptr;
    if (!file) {
      errors::CreateRefused(path);
    }
    return file;
  }

  std::unique_ptr<File> OpenExisting(const FilePath &path,
                                     bool writable) override {
    std::string system;
    if (!SystemPath(path, system)) {
      return nullptr;
    }
    const int descriptor = OpenDescriptor(system, writable ? O_RDWR : O_RDONLY);
    if (descriptor < 0) {
      return nullptr;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(descriptor);
      return nullptr;
    }
    return Adopt(descriptor);
  }

  bool Remove(const FilePath &path) override {
    std::string system;
    return SystemPath(path, system) && ::unlink(system.c_str()) == 0;
  }

  // The name lives in the directory: the directory is synced. File systems
  // that keep no directory to sync refuse with EINVAL; nothing is left to
  // do there.
  bool SyncEntry(const FilePath &path) override {
    std::string system;
    if (!SystemPath(path, system)) {
      return false;
    }
    const size_t slash = system.rfind('/');
    std::string directory;
    try {
      directory = slash == std::string::npos ? std::string(".")
                  : slash == 0               ? std::string("/")
                                             : system.substr(0, slash);
    } catch (const std::bad_alloc &) {
      return false;
    }
    const int descriptor = OpenDescriptor(directory, O_RDONLY | O_DIRECTORY);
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

  int32_t LargestFile(const FilePath &path, uint64_t &size) override {
    errors::ClearSystemError();
    std::string system;
    const int32_t status =
        SystemPath(path, system)
            ? host::posix::QueryLargestFile(system.c_str(), size)
            : -1;
    return status >= 0 ? status : errors::LargestFileRefused(path, status);
  }
};

} // namespace

FileSystem &SystemFiles() {
  static PosixFileSystem files;
  return files;
}

} // namespace sandrel::platform
