// The system's text conversions, shaped like the Windows calls of the same
// names (the host services table passes them on): on Windows those calls,
// on POSIX iconv with the thread's locale (platform/posix/TextConversion.h).
#pragma once

#include <cstdint>

#include "HostServices.h"

namespace sandrel::host {

/// Bytes of the given code page to UTF-16: with outUnits 0 the units
/// needed, else the units written; 0 on failure.
int SystemMultiByteToWide(uint32_t codePage, uint32_t flags, const char *text,
                          int bytes, WideChar *out, int outUnits);

/// UTF-16 to bytes of the given code page (no default character): with
/// outBytes 0 the bytes needed, else the bytes written; 0 on failure.
int SystemWideToMultiByte(uint32_t codePage, uint32_t flags,
                          const WideChar *text, int units, char *out,
                          int outBytes);

/// True when the calling thread's code page is UTF-8 and text (zero
/// terminated) is valid UTF-8; false when either is not so or the system
/// cannot tell.
bool SystemThreadTextIsUtf8(const char *text);

} // namespace sandrel::host
