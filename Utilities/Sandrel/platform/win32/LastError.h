// The calling thread's last Windows error as a negative status.
#pragma once

#include <cstdint>

#include <windows.h>

namespace sandrel::host::win32 {

/// HRESULT_FROM_WIN32 of GetLastError(); E_FAIL when no error was recorded,
/// so the status is negative in every case.
inline int32_t LastErrorStatus() {
  const DWORD error = GetLastError();
  if (error == ERROR_SUCCESS) {
    return static_cast<int32_t>(E_FAIL);
  }
  return static_cast<int32_t>(HRESULT_FROM_WIN32(error));
}

} // namespace sandrel::host::win32
