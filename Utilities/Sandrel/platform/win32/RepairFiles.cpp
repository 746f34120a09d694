// The repair's files on Windows: the UTF-8 path converted to UTF-16,
// positioned ReadFile/WriteFile, SetEndOfFile, FlushFileBuffers,
// GetDiskFreeSpaceExW on the file's directory, and the volume serial and
// file ID that tell two paths of one file apart from two files.
#include <windows.h>

#include <new>
#include <string>

#include "../../repair/RepairIo.h"

namespace sandrel::repair {
namespace {

// The UTF-8 text as UTF-16; empty when it is not valid UTF-8.
std::wstring Widen(const char *utf8) {
  // The length -1 makes the count include the terminating zero: "a.wav" gives 6. An empty text
  // gives 1 and ends as an empty string, so callers cannot tell it from invalid UTF-8 and refuse
  // both.
  const int units =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (units <= 0) {
    return {};
  }
  std::wstring wide;
  try {
    // Running out of memory is turned into the same empty result as a failed conversion.
    wide.resize(static_cast<size_t>(units));
  } catch (...) {
    return {};
  }
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(),
                          units) != units) {
    return {};
  }
  // Drops the terminating zero that the conversion wrote as an ordinary character; left in, it
  // would count towards the string's length.
  wide.resize(static_cast<size_t>(units - 1));
  return wide;
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// An open file that owns its handle from construction to destruction. Open creates it only with a
// valid handle, so no method checks for an invalid one. Reads and writes carry their own offset
// and may come in any order, whatever Truncate did to the file pointer.
class Win32RepairFile final : public RepairFile {
public:
  Win32RepairFile(HANDLE handle, std::wstring directory)
      : handle_(handle), directory_(std::move(directory)) {}
  ~Win32RepairFile() override { CloseHandle(handle_); }
  Win32RepairFile(const Win32RepairFile &) = delete;
  Win32RepairFile &operator=(const Win32RepairFile &) = delete;

  bool Size(uint64_t &size) override {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handle_, &length)) {
      return false;
    }
    size = static_cast<uint64_t>(length.QuadPart);
    return true;
  }

  bool Read(uint64_t offset, void *out, size_t length) override {
    auto *bytes = static_cast<char *>(out);
    while (length > 0) {
      // Blocks of at most 0x10000000 bytes (256 MiB) keep the count within a DWORD: 600 MiB goes
      // as 256, 256 and 88.
      const DWORD ask = length > 0x10000000 ? 0x10000000 : DWORD(length);
      OVERLAPPED where = At(offset);
      DWORD got = 0;
      // Success with zero bytes is the end of the file; treating it as failure makes Read all or
      // nothing for the caller and keeps the loop from spinning.
      if (!ReadFile(handle_, bytes, ask, &got, &where) || got == 0) {
        return false;
      }
      bytes += got;
      offset += got;
      length -= got;
    }
    return true;
  }

  bool Write(uint64_t offset, const void *data, size_t length) override {
    const auto *bytes = static_cast<const char *>(data);
    while (length > 0) {
      const DWORD ask = length > 0x10000000 ? 0x10000000 : DWORD(length);
      OVERLAPPED where = At(offset);
      DWORD put = 0;
      // On failure the blocks already written stay in the file, and the caller learns only that
      // the whole was not written.
      if (!WriteFile(handle_, bytes, ask, &put, &where) || put == 0) {
        return false;
      }
      bytes += put;
      offset += put;
      length -= put;
    }
    return true;
  }

  bool Truncate(uint64_t size) override {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(size);
    // The seek sets the point where SetEndOfFile cuts, or up to which it extends a shorter file;
    // if the seek fails, the end is left alone.
    return SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN) &&
           SetEndOfFile(handle_);
  }

  bool Sync() override { return FlushFileBuffers(handle_) != FALSE; }

  bool FreeSpace(uint64_t &bytes) override {
    ULARGE_INTEGER available{};
    // A null directory asks about the disk of the current directory, which is where a path without
    // any separator lies. The figure is what the calling user may use, so a quota can make it
    // smaller than the disk's free space.
    if (!GetDiskFreeSpaceExW(directory_.empty() ? nullptr : directory_.c_str(),
                             &available, nullptr, nullptr)) {
      return false;
    }
    bytes = available.QuadPart;
    return true;
  }

  bool Identity(FileIdentity &identity) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_, &info)) {
      return false;
    }
    identity.volume = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, which would otherwise be done in 32 bits. High 1
    // and low 2 give 0x100000002.
    identity.file = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return true;
  }

private:
  HANDLE handle_;
  std::wstring directory_;
};

// Shared by OpenExisting and Create, which differ in access and disposition. Returns null for an
// unusable path, a refused open or a lack of memory for the file object.
std::unique_ptr<RepairFile> Open(const char *pathUtf8, DWORD access,
                                 DWORD disposition) {
  std::wstring path = Widen(pathUtf8);
  if (path.empty()) {
    return nullptr;
  }
  // Others may read the file meanwhile but not open it for writing or delete it. A second Open of
  // the same file therefore succeeds only while both are read-only.
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  std::wstring directory;
  const size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) {
    // The separator is kept, so "C:\a.wav" gives "C:\", the root, and not "C:", which means the
    // current directory on that drive.
    directory = path.substr(0, slash + 1);
  }
  std::unique_ptr<RepairFile> file(
      new (std::nothrow) Win32RepairFile(handle, std::move(directory)));
  // With no object to own it, the handle has to be closed here.
  if (!file) {
    CloseHandle(handle);
  }
  return file;
}

class Win32RepairFiles final : public RepairFiles {
public:
  std::unique_ptr<RepairFile> OpenExisting(const char *pathUtf8,
                                           bool writable) override {
    return Open(pathUtf8,
                writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                OPEN_EXISTING);
  }

  std::unique_ptr<RepairFile> Create(const char *pathUtf8) override {
    // CREATE_ALWAYS empties a file that already exists at this path, so its old contents are gone
    // once this succeeds.
    return Open(pathUtf8, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  }

  bool Remove(const char *pathUtf8) override {
    const std::wstring path = Widen(pathUtf8);
    // Fails while a file from Open still has this path open, because its share mode does not allow
    // deletion; release that file first.
    return !path.empty() && DeleteFileW(path.c_str()) != 0;
  }

  // NTFS journals a new file's name with the file's own metadata, which
  // FlushFileBuffers of the file commits: the entry needs no step of its
  // own.
  bool SyncEntry(const char *pathUtf8) override {
    (void)pathUtf8;
    return true;
  }
};

} // namespace

RepairFiles &PlatformRepairFiles() {
  // Built on the first call and kept until the program ends; callers borrow it and must not delete
  // it. It holds no data of its own.
  static Win32RepairFiles files;
  return files;
}

} // namespace sandrel::repair
