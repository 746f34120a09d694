#include "TextConversion.h"
#include "../TextConversion.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <new>
#include <string>

#include "Utf16.h"

namespace sandrel::host::posix {
namespace {

// The code set of the plain "C" and "POSIX" locales, under its names.
bool IsAscii(const char *codeSet) {
  return std::strcmp(codeSet, "ANSI_X3.4-1968") == 0 ||
         std::strcmp(codeSet, "ASCII") == 0 ||
         std::strcmp(codeSet, "US-ASCII") == 0;
}

// The thread's code set, with plain ASCII read as UTF-8: a program that
// never called setlocale runs in the "C" locale, whose texts are, on
// current systems, UTF-8 (ASCII text reads the same either way).
const char *ThreadCodeSet() {
  locale_t current = uselocale(static_cast<locale_t>(nullptr));
  const char *codeSet = current == LC_GLOBAL_LOCALE
                            ? nl_langinfo(CODESET)
                            : nl_langinfo_l(CODESET, current);
  return IsAscii(codeSet) ? "UTF-8" : codeSet;
}

const char *CodeSetOf(uint32_t codePage) {
  if (codePage == kCodePageThreadAnsi) {
    return ThreadCodeSet();
  }
  if (codePage == kCodePageUtf8) {
    return "UTF-8";
  }
  return nullptr;
}

class Converter {
public:
  explicit Converter(const char *from)
      : handle_(iconv_open("UTF-16LE", from)) {}
  ~Converter() {
    if (valid()) {
      iconv_close(handle_);
    }
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of text; appends the UTF-16 units to out. False on any
  // invalid or incomplete sequence.
  bool Convert(const char *text, size_t bytes, std::u16string &out) {
    char *in = const_cast<char *>(text);
    size_t inLeft = bytes;
    char16_t buffer[256];
    while (inLeft > 0) {
      char *outPtr = reinterpret_cast<char *>(buffer);
      size_t outLeft = sizeof buffer;
      const size_t result = iconv(handle_, &in, &inLeft, &outPtr, &outLeft);
      out.append(buffer, (sizeof buffer - outLeft) / sizeof(char16_t));
      if (result == static_cast<size_t>(-1) && errno != E2BIG) {
        return false;
      }
      if (result != static_cast<size_t>(-1) && result != 0) {
        return false; // irreversible (substituted) conversions count as invalid
      }
    }
    return true;
  }

private:
  iconv_t handle_;
};

} // namespace

int MultiByteToWide(uint32_t codePage, const char *text, int bytes,
                    WideChar *out, int outUnits) {
  const char *codeSet = CodeSetOf(codePage);
  if (codeSet == nullptr || text == nullptr || bytes <= 0 || outUnits < 0) {
    return 0;
  }
  try {
    std::u16string wide;
    const auto length = static_cast<size_t>(bytes);
    if (std::strcmp(codeSet, "UTF-8") == 0 &&
        std::memchr(text, 0, length) == text + length - 1) {
      // A UTF-8 text with its terminating zero, the usual case: decoded
      // here (as strictly as iconv does), without opening a converter.
      if (!Utf8ToUtf16(text, wide)) {
        return 0;
      }
      wide.push_back(u'\0');
    } else {
      Converter converter(codeSet);
      if (!converter.valid() || !converter.Convert(text, length, wide)) {
        return 0;
      }
    }
    if (wide.size() > static_cast<size_t>(INT_MAX)) {
      return 0;
    }
    const int units = static_cast<int>(wide.size());
    if (outUnits == 0) {
      return units;
    }
    if (out == nullptr || outUnits < units) {
      return 0;
    }
    std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
    return units;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

int WideToMultiByte(uint32_t codePage, const WideChar *text, int units,
                    char *out, int outBytes) {
  if (codePage != kCodePageUtf8 || text == nullptr || units <= 0 ||
      outBytes < 0) {
    return 0;
  }
  try {
    std::string utf8;
    AppendUtf8(text, static_cast<size_t>(units), false, utf8);
    if (utf8.size() > static_cast<size_t>(INT_MAX)) {
      return 0;
    }
    const int bytes = static_cast<int>(utf8.size());
    if (outBytes == 0) {
      return bytes;
    }
    if (out == nullptr || outBytes < bytes) {
      return 0;
    }
    std::memcpy(out, utf8.data(), utf8.size());
    return bytes;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

} // namespace sandrel::host::posix

namespace sandrel::host {

bool SystemThreadTextIsUtf8(const char *text) {
  return std::strcmp(posix::CodeSetOf(kCodePageThreadAnsi), "UTF-8") == 0 &&
         posix::IsUtf8(text);
}

int SystemMultiByteToWide(uint32_t codePage, uint32_t /*flags*/,
                          const char *text, int bytes, WideChar *out,
                          int outUnits) {
  return posix::MultiByteToWide(codePage, text, bytes, out, outUnits);
}

int SystemWideToMultiByte(uint32_t codePage, uint32_t /*flags*/,
                          const WideChar *text, int units, char *out,
                          int outBytes) {
  return posix::WideToMultiByte(codePage, text, units, out, outBytes);
}

} // namespace sandrel::host
