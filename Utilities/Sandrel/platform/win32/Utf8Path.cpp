// A UTF-8 path as the UTF-16 form of Windows.
#include "../Utf8Path.h"

#include <windows.h>

namespace sandrel::host {

bool Utf8ToPath(const char *utf8, std::basic_string<SandrelPathChar> &out) {
  // With length -1 the count includes the terminator: an empty path gives 1, and 0 means failure,
  // such as malformed UTF-8.
  const int units =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (units <= 0) {
    return false;
  }
  out.assign(static_cast<size_t>(units), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out.data(),
                          units) != units) {
    return false;
  }
  // Drops the counted terminator: "a.avi" gives 6 units, a string of 5.
  out.resize(static_cast<size_t>(units - 1));
  return true;
}

} // namespace sandrel::host
