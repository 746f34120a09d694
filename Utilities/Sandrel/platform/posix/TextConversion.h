// Text conversions of the POSIX layer, shaped like the Windows calls.
//
// The calling thread's ANSI code page is, here, the code set of the
// thread's current locale (uselocale, nl_langinfo_l(CODESET)), except that
// the plain ASCII of the "C" and "POSIX" locales is read as UTF-8; bytes
// that are not valid in the code set fail the conversion.
#pragma once

#include "../HostServices.h"

namespace sandrel::host::posix {

int MultiByteToWide(uint32_t codePage, const char *text, int bytes,
                    WideChar *out, int outUnits);

int WideToMultiByte(uint32_t codePage, const WideChar *text, int units,
                    char *out, int outBytes);

} // namespace sandrel::host::posix
