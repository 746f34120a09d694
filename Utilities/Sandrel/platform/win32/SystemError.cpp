// The system's error of the calling thread on Windows: GetLastError and
// its text from FormatMessageW, as UTF-8.
#include <cstdio>

#include <windows.h>

#include "../ErrorRecord.h"

namespace sandrel::errors {

int32_t SystemError() {
  return static_cast<int32_t>(GetLastError());
}

void ClearSystemError() {
  SetLastError(ERROR_SUCCESS);
}

void SetSystemError(int32_t code) {
  SetLastError(static_cast<DWORD>(code));
}

void SystemErrorText(int32_t code, char *text, size_t size) {
  if (code == 0) {
    std::snprintf(text, size, "%s", "no reason given by the system");
    return;
  }
  wchar_t wide[256] = {};
  const DWORD units =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, wide, 256, nullptr);
  DWORD end = units;
  // The system's text ends with a full stop and a line break.
  while (end > 0 && (wide[end - 1] == L'\r' || wide[end - 1] == L'\n' ||
                     wide[end - 1] == L' ' || wide[end - 1] == L'.')) {
    --end;
  }
  const int bytes =
      end == 0
          ? 0
          : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(end), text,
                                static_cast<int>(size) - 1, nullptr, nullptr);
  if (bytes <= 0) {
    std::snprintf(text, size, "Windows error %ld", static_cast<long>(code));
    return;
  }
  text[bytes] = '\0';
}

} // namespace sandrel::errors
