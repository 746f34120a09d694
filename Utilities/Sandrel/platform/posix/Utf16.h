// UTF-16 to UTF-8 and back for the POSIX file layer.
#pragma once

#include <cstddef>
#include <string>

#include "../HostServices.h"

namespace sandrel::host::posix {

/// Converts units UTF-16 code units to UTF-8 and appends them to out. A
/// lone surrogate fails the conversion when strict, else it becomes U+FFFD
/// (as the Windows conversion without flags does). Returns false on
/// failure.
bool AppendUtf8(const WideChar *text, size_t units, bool strict,
                std::string &out);

/// The zero-terminated UTF-16 path as UTF-8; false when it holds a lone
/// surrogate or an embedded character that cannot be in a path.
bool PathToUtf8(const PathChar *path, std::string &out);

/// The zero-terminated UTF-8 text as UTF-16; false (out unspecified) for
/// bytes that are not UTF-8: a stray or missing continuation byte, an
/// overlong form, an encoded surrogate or a value past U+10FFFF.
bool Utf8ToUtf16(const char *text, std::u16string &out);

/// Whether the zero-terminated text is UTF-8, as Utf8ToUtf16 takes it.
bool IsUtf8(const char *text);

} // namespace sandrel::host::posix
