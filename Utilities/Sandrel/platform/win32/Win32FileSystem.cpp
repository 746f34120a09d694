// The operating system's files on Windows: CreateFileW on the host's UTF-16
// path (a UTF-8 path converted first), DeleteFileW, and the volume's
// largest file.
#include <windows.h>

#include <new>
#include <string>

#include "../ErrorRecord.h"
#include "../FileSystem.h"
#include "HandleFile.h"
#include "VolumeLimits.h"

namespace sandrel::platform {
namespace {

// The path as the system takes it; empty when it cannot be one.
std::wstring SystemPath(const FilePath &path) {
  try {
    // A host path wins over a UTF-8 one and is copied without any check.
    if (path.host != nullptr) {
      return std::wstring(path.host);
    }
    if (path.utf8 == nullptr) {
      return {};
    }
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                          path.utf8, -1, nullptr, 0);
    // A count of 1 is the terminator alone, so an empty path is refused here along with a failed
    // conversion.
    if (units <= 1) {
      return {};
    }
    std::wstring wide(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.utf8, -1,
                            wide.data(), units) != units) {
      return {};
    }
    wide.resize(static_cast<size_t>(units - 1));
    return wide;
  } catch (...) {
    // The exception ends here, so the last error is what tells lack of memory from an unusable
    // path.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return {};
  }
}

std::unique_ptr<File> Open(const std::wstring &path, DWORD access,
                           DWORD disposition) {
  // Returns before any system call, so an error that SystemPath left stays readable.
  if (path.empty()) {
    return nullptr;
  }
  // While the handle is open, others may open the file for reading but not for writing or
  // deleting.
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  std::wstring directory;
  try {
    // Keeps the separator: "C:/clips/a.avi" gives "C:/clips/", and a bare file name leaves the
    // directory empty.
    const size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
      directory = path.substr(0, slash + 1);
    }
  } catch (...) {
    directory.clear(); // the free space is then asked of the current one
  }
  // The nothrow form yields null instead of throwing, so the handle, which no object owns yet, can
  // still be closed below.
  std::unique_ptr<File> file(
      new (std::nothrow) win32::HandleFile(handle, std::move(directory)));
  if (!file) {
    // Closed before the error is set, since CloseHandle may change the last error.
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return file;
}

class Win32FileSystem final : public FileSystem {
public:
  std::unique_ptr<File> Create(const FilePath &path) override {
    // Cleared first because a path with neither form fails without setting an error, and a stale
    // code would then look like the reason.
    errors::ClearSystemError();
    std::unique_ptr<File> file =
        Open(SystemPath(path), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    if (!file) {
      errors::CreateRefused(path);
    }
    return file;
  }

  std::unique_ptr<File> OpenExisting(const FilePath &path,
                                     bool writable) override {
    return Open(SystemPath(path),
                writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                OPEN_EXISTING);
  }

  bool Remove(const FilePath &path) override {
    const std::wstring system = SystemPath(path);
    return !system.empty() && DeleteFileW(system.c_str()) != 0;
  }

  int32_t LargestFile(const FilePath &path, uint64_t &size) override {
    errors::ClearSystemError();
    const std::wstring system = SystemPath(path);
    // An unusable path counts as status -1 and leaves size untouched; any negative status is
    // returned as LargestFileRefused gives it.
    const int32_t status =
        system.empty() ? -1
                       : host::win32::QueryLargestFile(system.c_str(), size);
    return status >= 0 ? status : errors::LargestFileRefused(path, status);
  }
};

} // namespace

// Built on the first call and shared by all callers, who get a reference and must not delete it.
FileSystem &SystemFiles() {
  static Win32FileSystem files;
  return files;
}

} // namespace sandrel::platform
