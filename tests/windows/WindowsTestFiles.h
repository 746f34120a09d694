// Scratch files for the tests of the Windows file layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

namespace sandrel::wintest {

/// A fresh directory under the user's temporary directory, removed with
/// its files at the end of the scope.
class ScratchDirectory {
public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory &) = delete;
  ScratchDirectory &operator=(const ScratchDirectory &) = delete;

  bool ok() const { return !path_.empty(); }
  const std::wstring &path() const { return path_; }
  /// The path of a file in the directory.
  std::wstring File(const wchar_t *name) const;

private:
  std::wstring path_;
};

/// The whole content of a file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::wstring &path);

/// Writes bytes to a new file (replacing one). False on failure.
bool WriteFileBytes(const std::wstring &path,
                    const std::vector<uint8_t> &bytes);

/// A drive letter with no volume behind it ('\0' when every one is used).
wchar_t UnusedDriveLetter();

} // namespace sandrel::wintest
