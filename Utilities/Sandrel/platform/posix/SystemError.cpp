// The system's error of the calling thread on POSIX: errno and its text.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../ErrorRecord.h"

namespace sandrel::errors {
namespace {

// strerror_r comes in two forms: the GNU one returns the text, the POSIX
// one fills the buffer and returns a status.
[[maybe_unused]] const char *TextOf(const char *result, const char *) {
  return result;
}
[[maybe_unused]] const char *TextOf(int result, const char *buffer) {
  return result == 0 ? buffer : "unknown error";
}

} // namespace

int32_t SystemError() {
  return errno;
}

void ClearSystemError() {
  errno = 0;
}

void SetSystemError(int32_t code) {
  errno = code;
}

void SystemErrorText(int32_t code, char *text, size_t size) {
  if (code == 0) {
    std::snprintf(text, size, "%s", "no reason given by the system");
    return;
  }
  char buffer[128] = {};
  std::snprintf(text, size, "%s",
                TextOf(strerror_r(code, buffer, sizeof buffer), buffer));
}

} // namespace sandrel::errors
