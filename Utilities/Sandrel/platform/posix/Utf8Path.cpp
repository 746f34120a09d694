// A UTF-8 path as the UTF-16 form the POSIX file services take, which the
// POSIX file layer turns back into the same bytes.
#include "../Utf8Path.h"

#include "Utf16.h"

namespace sandrel::host {

bool Utf8ToPath(const char *utf8, std::basic_string<SandrelPathChar> &out) {
  return posix::Utf8ToUtf16(utf8, out);
}

} // namespace sandrel::host
