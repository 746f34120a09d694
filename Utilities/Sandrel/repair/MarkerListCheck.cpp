/*
 * Leaves the marker's layout to format::DecodeMarker, then checks the characters of each text it
 * returns; one bad text rejects the whole marker.
 */
#include "MarkerListCheck.h"

#include "../format/MarkerList.h"

namespace sandrel::repair {
namespace {

// Whether bytes are UTF-8 without a NUL, as the writer stores texts: no
// overlong form, no surrogate, nothing past U+10FFFF.
bool IsUtf8Text(const uint8_t *bytes, size_t length) {
  for (size_t i = 0; i < length;) {
    const uint8_t lead = bytes[i];
    if (lead == 0) {
      return false;
    }
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const size_t more = lead >= 0xF0   ? 3
                        : lead >= 0xE0 ? 2
                        : lead >= 0xC0 ? 1
                                       : 0;
    // No continuation count means a stray byte from 0x80 to 0xBF. The length test must precede the
    // loop below, which reads up to bytes[i + more].
    if (more == 0 || lead > 0xF4 || length - i <= more) {
      return false;
    }
    // For E2 82 AC the mask is 0x0F, and the code grows from 0x2 over 0x82 to 0x20AC.
    uint32_t code = lead & (0x3F >> more);
    for (size_t k = 1; k <= more; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) {
        return false;
      }
      code = code << 6 | (bytes[i + k] & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[more] || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

} // namespace

bool IsWholeMarker(std::span<const uint8_t> bytes) {
  format::MarkerFields marker;
  if (!format::DecodeMarker(bytes, marker)) {
    return false;
  }
  for (const std::span<const char> &text : marker.texts) {
    // The size less one leaves out the closing NUL, which IsUtf8Text would refuse; on an empty
    // span it would wrap.
    if (!text.empty() &&
        !IsUtf8Text(reinterpret_cast<const uint8_t *>(text.data()),
                    text.size() - 1)) {
      return false;
    }
  }
  return true;
}

} // namespace sandrel::repair
