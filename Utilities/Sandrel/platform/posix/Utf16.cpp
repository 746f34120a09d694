/*
 * Converts UTF-16 to UTF-8 and back, refusing malformed input by returning false. In one direction
 * AppendUtf8 joins surrogate pairs into code points and AppendCodePoint encodes them; PathToUtf8
 * measures a path and runs it through the strict mode. In the other, DecodeMultiByte checks and
 * decodes one sequence at a time for both Utf8ToUtf16 and IsUtf8, so the two accept the same
 * texts.
 */
#include "Utf16.h"

namespace sandrel::host::posix {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks the shortest form by range and takes six bits per continuation byte: U+20AC becomes E2 82
// AC. Nothing is checked here, so callers must pass no surrogate and no value past U+10FFFF.
void AppendCodePoint(char32_t c, std::string &out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

bool AppendUtf8(const WideChar *text, size_t units, bool strict,
                std::string &out) {
  for (size_t i = 0; i < units; ++i) {
    char32_t u = static_cast<char16_t>(text[i]);
    // The bound on i + 1 is tested before the next unit is read, so a high surrogate in the last
    // unit falls to the lone case. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (IsHighSurrogate(u) && i + 1 < units &&
        IsLowSurrogate(static_cast<char16_t>(text[i + 1]))) {
      char32_t low = static_cast<char16_t>(text[++i]);
      AppendCodePoint(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      if (strict) {
        // What was converted before the lone surrogate stays in out.
        return false;
      }
      AppendCodePoint(kReplacement, out);
    } else {
      AppendCodePoint(u, out);
    }
  }
  return true;
}

namespace {

// Decodes the code point that begins at bytes (a byte of 0x80 or more) and
// moves bytes behind it; false for bytes that are not UTF-8: a stray or
// missing continuation byte, an overlong form, an encoded surrogate or a
// value past U+10FFFF.
bool DecodeMultiByte(const unsigned char *&bytes, char32_t &c) {
  const unsigned char lead = *bytes++;
  int more = 0;
  char32_t smallest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, c = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, c = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, c = lead & 0x07, smallest = 0x10000;
  } else {
    return false; // a continuation byte, an overlong lead, or past F4
  }
  for (int i = 0; i < more; ++i, ++bytes) {
    if ((*bytes & 0xC0) != 0x80) {
      return false; // also stops at the terminating zero
    }
    c = c << 6 | (*bytes & 0x3F);
  }
  // The lead byte alone cannot rule out every bad form: E0 9F BF decodes to 0x7FF, below 0x800, ED
  // A0 80 to 0xD800, and F4 90 80 80 to 0x110000, so they fail here.
  return c >= smallest && c <= 0x10FFFF && !IsHighSurrogate(c) &&
         !IsLowSurrogate(c);
}

} // namespace

bool Utf8ToUtf16(const char *text, std::u16string &out) {
  out.clear();
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  while (*bytes != 0) {
    if (*bytes < 0x80) {
      out.push_back(static_cast<char16_t>(*bytes++));
      continue;
    }
    char32_t c = 0;
    if (!DecodeMultiByte(bytes, c)) {
      return false;
    }
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Subtracting 0x10000 leaves 20 bits, ten for each unit: U+1F600 leaves 0xF600, which gives
      // D83D and DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return true;
}

bool IsUtf8(const char *text) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  while (*bytes != 0) {
    char32_t c = 0;
    if (*bytes < 0x80) {
      ++bytes;
    } else if (!DecodeMultiByte(bytes, c)) {
      return false;
    }
  }
  return true;
}

bool PathToUtf8(const PathChar *path, std::string &out) {
  size_t units = 0;
  while (path[units] != 0) {
    ++units;
  }
  out.clear();
  return AppendUtf8(path, units, true, out);
}

} // namespace sandrel::host::posix
