/*
 * Carries out file operations on one owned Windows handle, with reads and writes that name their
 * own offset and so do not depend on the file pointer. Long transfers are cut into blocks and
 * repeated until all bytes have moved or a call fails. The operations that change, sync or close
 * the file clear the recorded system error first, and most of them hand a failure to a function of
 * the errors namespace, whose result they return. Close gives up the handle, after which the
 * destructor has nothing to close.
 */
#include "HandleFile.h"

#include "../ErrorRecord.h"
#include "FileCalls.h"

namespace sandrel::platform::win32 {
namespace {

// Splits the offset into its 32-bit halves: 0x123456789 gives Offset 0x23456789 and OffsetHigh 1.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

/// The most one call passes: WriteFile and ReadFile take 32-bit counts.
constexpr size_t kMostPerCall = 0x40000000;

} // namespace

HandleFile::~HandleFile() {
  if (handle_ != INVALID_HANDLE_VALUE) {
    CloseHandle(handle_);
  }
}

bool HandleFile::WriteGathered(uint64_t offset, std::span<const Piece> pieces,
                               uint64_t *written) {
  errors::ClearSystemError();
  uint64_t done = 0;
  // The sum over all pieces is needed only for the failure report, which names the bytes still
  // unwritten.
  uint64_t total = 0;
  for (const Piece &piece : pieces) {
    total += piece.length;
  }
  for (const Piece &piece : pieces) {
    const auto *bytes = static_cast<const char *>(piece.data);
    size_t left = piece.length;
    while (left > 0) {
      const DWORD ask =
          static_cast<DWORD>(left > kMostPerCall ? kMostPerCall : left);
      OVERLAPPED where = At(offset + done);
      DWORD put = 0;
      // A call that succeeds but writes nothing counts as a failure, since the loop would
      // otherwise never end. A short write just continues behind the bytes that were taken.
      if (!WriteFile(handle_, bytes, ask, &put, &where) || put == 0) {
        if (written != nullptr) {
          *written = done + put;
        }
        return errors::WriteRefused(static_cast<uint32_t>(total - done),
                                    offset + done, false);
      }
      bytes += put;
      done += put;
      left -= put;
    }
  }
  if (written != nullptr) {
    *written = done;
  }
  return true;
}

bool HandleFile::Read(uint64_t offset, void *out, size_t length) {
  auto *bytes = static_cast<char *>(out);
  while (length > 0) {
    const DWORD ask =
        static_cast<DWORD>(length > kMostPerCall ? kMostPerCall : length);
    OVERLAPPED where = At(offset);
    DWORD got = 0;
    // Zero bytes read means the end of the file, so a range reaching past it fails, though out may
    // already hold its first part.
    if (!ReadFile(handle_, bytes, ask, &got, &where) || got == 0) {
      return false;
    }
    bytes += got;
    offset += got;
    length -= got;
  }
  return true;
}

bool HandleFile::Size(uint64_t &size) {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(handle_, &length)) {
    return false;
  }
  size = static_cast<uint64_t>(length.QuadPart);
  return true;
}

bool HandleFile::Truncate(uint64_t end) {
  errors::ClearSystemError();
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(end);
  // The range test comes first because a larger end would be negative as a LONGLONG. SetEndOfFile
  // cuts at the file pointer, so the seek must precede it.
  return (end <= uint64_t{INT64_MAX} &&
          SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN) &&
          SetEndOfFile(handle_)) ||
         errors::TruncateRefused();
}

Room HandleFile::Reserve(uint64_t offset, uint64_t length) {
  errors::ClearSystemError();
  return host::win32::ReserveRoom(handle_, offset, length);
}

bool HandleFile::FreeSpace(uint64_t &bytes) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(directory_.empty() ? nullptr : directory_.c_str(),
                           &available, nullptr, nullptr)) {
    return false;
  }
  bytes = available.QuadPart;
  return true;
}

bool HandleFile::Identity(FileIdentity &identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_, &info)) {
    return false;
  }
  identity.volume = info.dwVolumeSerialNumber;
  identity.file = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}

bool HandleFile::Sync() {
  errors::ClearSystemError();
  return FlushFileBuffers(handle_) != FALSE || errors::SyncRefused();
}

bool HandleFile::Close() {
  errors::ClearSystemError();
  const HANDLE handle = handle_;
  // Cleared before the call, so that the destructor does not close the handle again even when
  // CloseHandle reports failure.
  handle_ = INVALID_HANDLE_VALUE;
  return CloseHandle(handle) != FALSE || errors::CloseRefused();
}

} // namespace sandrel::platform::win32
