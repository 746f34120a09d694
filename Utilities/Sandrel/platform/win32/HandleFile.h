// The file of the Windows layer: a file handle written and read at
// absolute offsets (WriteFile and ReadFile with the offset in an
// OVERLAPPED record), its size (GetFileSizeEx), truncated (SetEndOfFile),
// room reserved (its allocation size), synced (FlushFileBuffers) and closed.
#pragma once

#include <windows.h>

#include <string>

#include "../File.h"

namespace sandrel::platform::win32 {

class HandleFile final : public File {
public:
  /// Takes the open handle, closed by Close or the destructor; directory
  /// (may be empty) is where the volume's free space is asked.
  HandleFile(HANDLE handle, std::wstring directory)
      : handle_(handle), directory_(std::move(directory)) {}
  ~HandleFile() override;
  HandleFile(const HandleFile &) = delete;
  HandleFile &operator=(const HandleFile &) = delete;

  bool WriteGathered(uint64_t offset, std::span<const Piece> pieces,
                     uint64_t *written = nullptr) override;
  bool Read(uint64_t offset, void *out, size_t length) override;
  bool Size(uint64_t &size) override;
  bool Truncate(uint64_t end) override;
  Room Reserve(uint64_t offset, uint64_t length) override;
  bool FreeSpace(uint64_t &bytes) override;
  bool Identity(FileIdentity &identity) override;
  bool Sync() override;
  bool Close() override;

private:
  HANDLE handle_;
  std::wstring directory_;
};

} // namespace sandrel::platform::win32
