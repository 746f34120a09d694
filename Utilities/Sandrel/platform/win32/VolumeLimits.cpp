/*
 * Finds the largest file a path's volume can hold: the path leads to the volume's root, the root
 * to the file system's name, and the name to a size in a fixed table. The process's own limit is
 * answered separately.
 */
#include "VolumeLimits.h"
#include "../ProcessLimits.h"

#include <cwchar>
#include <memory>
#include <new>

#include "LastError.h"

namespace sandrel::host::win32 {
namespace {

constexpr uint64_t kFatLargest = 0xFFFFFFFFull;
constexpr uint64_t kExFatLargest = 0x7FFFFFFFFFFFFFFFull;
// 2^44 less 2^16, that is 16 TiB less 64 KiB: 17,592,185,978,880 bytes.
constexpr uint64_t kNtfsLargest = (1ull << 44) - (1ull << 16);
constexpr uint64_t kRefsLargest = 35ull << 50;

struct FileSystemLimit {
  const wchar_t *name;
  uint64_t largestFile;
};

constexpr FileSystemLimit kLimits[] = {
    {L"FAT", kFatLargest},   {L"FAT12", kFatLargest},   {L"FAT16", kFatLargest},
    {L"FAT32", kFatLargest}, {L"exFAT", kExFatLargest}, {L"NTFS", kNtfsLargest},
    {L"ReFS", kRefsLargest},
};

// Longest file-system name GetVolumeInformationW reports, with its NUL.
constexpr DWORD kFileSystemNameUnits = MAX_PATH + 1;

} // namespace

uint64_t LargestFileOnFileSystem(const WideChar *fileSystemName) {
  if (fileSystemName != nullptr) {
    for (const FileSystemLimit &limit : kLimits) {
      // The whole name is compared, ignoring case, so "exfat" finds exFAT and never FAT.
      if (_wcsicmp(fileSystemName, limit.name) == 0) {
        return limit.largestFile;
      }
    }
  }
  // A null or unknown name gets the table's smallest limit, 4 GiB less one byte.
  return kFatLargest;
}

int32_t QueryLargestFile(const PathChar *path, uint64_t &size) {
  if (path == nullptr || path[0] == L'\0') {
    return static_cast<int32_t>(E_INVALIDARG);
  }
  // The volume's mount point is never longer than the path itself plus a
  // trailing backslash; MAX_PATH covers the short forms.
  const size_t length = std::wcslen(path);
  // Two units more, for the backslash and the NUL: a path of 300 units gets a buffer of 302.
  const size_t rootUnits = (length > MAX_PATH ? length : MAX_PATH) + 2;
  // The size is passed on as a DWORD, and the cast below must not cut it.
  if (rootUnits > 0xFFFFFFFFu) {
    return static_cast<int32_t>(E_INVALIDARG);
  }
  std::unique_ptr<wchar_t[]> root(new (std::nothrow) wchar_t[rootUnits]);
  if (root == nullptr) {
    return static_cast<int32_t>(E_OUTOFMEMORY);
  }
  if (GetVolumePathNameW(path, root.get(), static_cast<DWORD>(rootUnits)) ==
      FALSE) {
    return LastErrorStatus();
  }
  wchar_t fileSystem[kFileSystemNameUnits] = {};
  if (GetVolumeInformationW(root.get(), nullptr, 0, nullptr, nullptr, nullptr,
                            fileSystem, kFileSystemNameUnits) == FALSE) {
    return LastErrorStatus();
  }
  // Set only here, so size keeps its old value on every failure.
  size = LargestFileOnFileSystem(fileSystem);
  return 0;
}

} // namespace sandrel::host::win32

namespace sandrel::host {

uint64_t ProcessFileSizeLimit() {
  // Windows has no counterpart to the POSIX RLIMIT_FSIZE, hence the largest value.
  return UINT64_MAX;
}

} // namespace sandrel::host
