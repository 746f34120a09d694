// Conversion of marker texts from the thread's code page to UTF-8.
#include <climits>
#include <cstring>

#include "../platform/HostServices.h"
#include "MarkerRecord.h"

namespace sandrel::markers {

// Takes the text through UTF-16 unless it is UTF-8 already. Each conversion runs twice: once
// without a buffer to learn the size, then again to fill a buffer of that size. text must not be
// null, since its length is read at once.
std::optional<MarkerText> ConvertMarkerText(const char *text) {
  using host::Files;
  const size_t length = std::strlen(text);
  if (length >= static_cast<size_t>(INT_MAX)) {
    return std::nullopt;
  }
  // Counts the NUL, so "abc" gives 4 and both conversions carry the terminator along; the limit
  // above keeps this sum within int.
  const int bytes = static_cast<int>(length) + 1;
  if (Files().ThreadTextIsUtf8(text)) {
    // UTF-8 already: its conversion to UTF-16 and back is the text itself.
    MarkerText converted;
    converted.bytes.reset(new char[length + 1]);
    std::memcpy(converted.bytes.get(), text, length + 1);
    converted.size = static_cast<uint32_t>(bytes);
    return converted;
  }
  const int units = Files().MultiByteToWide(host::kCodePageThreadAnsi, 0, text,
                                            bytes, nullptr, 0);
  if (units <= 0) {
    return std::nullopt;
  }
  std::unique_ptr<host::WideChar[]> wide(new host::WideChar[units]);
  if (Files().MultiByteToWide(host::kCodePageThreadAnsi, 0, text, bytes,
                              wide.get(), units) != units) {
    return std::nullopt;
  }
  const int utf8Bytes = Files().WideToMultiByte(host::kCodePageUtf8, 0,
                                                wide.get(), units, nullptr, 0);
  if (utf8Bytes <= 0) {
    return std::nullopt;
  }
  MarkerText converted;
  converted.bytes.reset(new char[utf8Bytes]);
  // Accepted only when the second pass fills the measured size and ends in NUL, because the stored
  // size counts that byte.
  if (Files().WideToMultiByte(host::kCodePageUtf8, 0, wide.get(), units,
                              converted.bytes.get(), utf8Bytes) != utf8Bytes ||
      converted.bytes[utf8Bytes - 1] != '\0') {
    return std::nullopt;
  }
  converted.size = static_cast<uint32_t>(utf8Bytes);
  return converted;
}

} // namespace sandrel::markers
