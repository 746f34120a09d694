/*
 * Wraps the Windows handle calls for creating, writing, truncating, reserving, syncing and closing
 * a file. Calls that take a handle turn away null and INVALID_HANDLE_VALUE before the system sees
 * them. Writing and truncating both act at the handle's file pointer, so a seek beforehand decides
 * where they take effect.
 */
#include "FileCalls.h"

namespace sandrel::host::win32 {

Handle CreateOutputFile(const PathChar *path, uint32_t access,
                        uint32_t shareMode, uint32_t disposition,
                        uint32_t attributes) {
  if (path == nullptr) {
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path, access, shareMode, nullptr, disposition, attributes,
                     nullptr);
}

bool WriteBytes(Handle file, const void *data, uint32_t count,
                uint32_t *transferred) {
  // Cleared before the checks, so a refused call also reports 0 bytes.
  if (transferred != nullptr) {
    *transferred = 0;
  }
  if (file == INVALID_HANDLE_VALUE || file == nullptr ||
      (data == nullptr && count != 0)) {
    return false;
  }
  // WriteFile is not given a null buffer, even for no bytes: a zero-byte
  // write still goes to the handle (and fails on a bad one), but from a
  // valid address.
  static const char kNothing = 0;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, data != nullptr ? data : &kNothing, count,
                            &written, nullptr);
  if (transferred != nullptr) {
    *transferred = written;
  }
  // A short write counts as failure: 100 of 300 bytes gives false with *transferred at 100.
  return ok != FALSE && written == count;
}

bool TruncateFile(Handle file) {
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    return false;
  }
  return SetEndOfFile(file) != FALSE;
}

Room ReserveRoom(Handle file, uint64_t offset, uint64_t length) {
  // The second test subtracts rather than adds, so it cannot wrap; past it, offset + length fits
  // the signed LONGLONG used below.
  if (file == INVALID_HANDLE_VALUE || file == nullptr || offset > INT64_MAX ||
      length > INT64_MAX - offset) {
    // No system call has failed yet, so the reason is set by hand for whoever reads the last
    // error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return Room::kRefused;
  }
  const uint64_t end = offset + length;
  FILE_STANDARD_INFO standard{};
  // If this query fails, the request below is still made.
  if (GetFileInformationByHandleEx(file, FileStandardInfo, &standard,
                                   sizeof standard) != FALSE &&
      static_cast<uint64_t>(standard.AllocationSize.QuadPart) >= end) {
    return Room::kReserved; // held already; a smaller size would free room
  }
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(end);
  if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation,
                                 sizeof allocation) != FALSE) {
    return Room::kReserved;
  }
  const DWORD error = GetLastError();
  // These codes mean the request itself is not understood; others, such as a full disk, count as a
  // refusal.
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
      error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED) {
    return Room::kUnsupported;
  }
  return Room::kRefused;
}

bool SyncFile(Handle file) {
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    return false;
  }
  return FlushFileBuffers(file) != FALSE;
}

bool CloseFile(Handle file) {
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    return false;
  }
  return CloseHandle(file) != FALSE;
}

} // namespace sandrel::host::win32
