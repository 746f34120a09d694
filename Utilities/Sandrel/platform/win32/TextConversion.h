// The code page conversions of the file services, on the Windows calls.
#pragma once

#include "../HostServices.h"

namespace sandrel::host::win32 {

/// MultiByteToWideChar with the arguments as given (the library passes
/// CP_THREAD_ACP and flags 0): the units needed with outUnits 0, else the
/// units written; 0 on failure.
int MultiByteToWide(uint32_t codePage, uint32_t flags, const char *text,
                    int bytes, WideChar *out, int outUnits);

/// WideCharToMultiByte with the arguments as given (the library passes
/// CP_UTF8 and flags 0) and no default character: the bytes needed with
/// outBytes 0, else the bytes written; 0 on failure.
int WideToMultiByte(uint32_t codePage, uint32_t flags, const WideChar *text,
                    int units, char *out, int outBytes);

} // namespace sandrel::host::win32
