// A UTF-8 path in the path form of the platform's file services
// (SandrelPathChar: UTF-16 in both, wchar_t on Windows).
#pragma once

#include <string>

#include "Sandrel.h"

namespace sandrel::host {

/// The zero-terminated UTF-8 path as the platform's path; false (out
/// unspecified) for bytes that are not UTF-8. Throws std::bad_alloc when
/// the memory cannot be had.
bool Utf8ToPath(const char *utf8, std::basic_string<SandrelPathChar> &out);

} // namespace sandrel::host
