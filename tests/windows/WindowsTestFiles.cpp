/*
 * Gives the tests a private directory and whole-file reads and writes, made directly with Win32
 * calls so that results can be checked apart from the file layer being tested. The directory's
 * path doubles as its state: it stays empty when creation fails, and the destructor then does
 * nothing. Files must be closed before the directory goes out of scope, or they may not be
 * deleted.
 */
#include "WindowsTestFiles.h"

namespace sandrel::wintest {

ScratchDirectory::ScratchDirectory() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small; both
  // leave path_ empty.
  if (length == 0 || length > MAX_PATH) {
    return;
  }
  // CreateDirectoryW fails on an existing name, so a success means the directory is new. Otherwise
  // the next attempt number changes the name.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = std::wstring(temp) + L"sandrel-win-" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(GetTickCount64()) + L"-" +
                             std::to_wstring(attempt);
    if (CreateDirectoryW(candidate.c_str(), nullptr) != FALSE) {
      path_ = candidate;
      return;
    }
  }
}

ScratchDirectory::~ScratchDirectory() {
  if (path_.empty()) {
    return;
  }
  WIN32_FIND_DATAW found;
  const std::wstring pattern = path_ + L"\\*";
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // Only files directly inside are deleted, and RemoveDirectoryW removes nothing but an empty
      // directory, so tests should not create subdirectories.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW((path_ + L"\\" + found.cFileName).c_str());
      }
    } while (FindNextFileW(search, &found) != FALSE);
    FindClose(search);
  }
  RemoveDirectoryW(path_.c_str());
}

std::wstring ScratchDirectory::File(const wchar_t *name) const {
  return path_ + L"\\" + name;
}

std::vector<uint8_t> ReadFileBytes(const std::wstring &path) {
  std::vector<uint8_t> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return bytes;
  }
  LARGE_INTEGER size;
  // A file of 1 GiB or more gives an empty result, as does a short read.
  if (GetFileSizeEx(file, &size) != FALSE && size.QuadPart > 0 &&
      size.QuadPart < (1 << 30)) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read,
                 nullptr) == FALSE ||
        read != bytes.size()) {
      bytes.clear();
    }
  }
  CloseHandle(file);
  return bytes;
}

bool WriteFileBytes(const std::wstring &path,
                    const std::vector<uint8_t> &bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                nullptr) != FALSE &&
      written == bytes.size();
  // CloseHandle stands first so that it runs even after a failed write.
  return CloseHandle(file) != FALSE && ok;
}

wchar_t UnusedDriveLetter() {
  const DWORD used = GetLogicalDrives();
  // Bit 0 stands for A and bit 25 for Z. The search ends at D, so A to C are not offered.
  for (wchar_t letter = L'Z'; letter >= L'D'; --letter) {
    if ((used & (1u << (letter - L'A'))) == 0) {
      return letter;
    }
  }
  return L'\0';
}

} // namespace sandrel::wintest
