#include "MarkerListCheck.h"

#include "../riff/FourCC.h"
#include "LittleEndian.h"

namespace sandrel::repair {
namespace {

using riff::FourCC;

constexpr size_t kMarkerHead = 12; // "LIST", size, "mark"

// The texts in the order the writer puts them, each at most once; -1 for
// another id.
int TextRank(uint32_t id) {
  const uint32_t order[] = {FourCC("cmnt"), FourCC("chap"), FourCC("href"),
                            FourCC("trgt")};
  for (int k = 0; k < 4; ++k) {
    if (order[k] == id) {
      return k;
    }
  }
  return -1;
}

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
    if (more == 0 || lead > 0xF4 || length - i <= more) {
      return false;
    }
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
  if (bytes.size() < kMarkerHead || Get32(bytes.data()) != riff::kList ||
      Get32(bytes.data() + 8) != FourCC("mark") ||
      Get32(bytes.data() + 4) + uint64_t{8} != bytes.size()) {
    return false;
  }
  size_t at = kMarkerHead;
  // The fixed fields first, each of its own size.
  struct Fixed {
    uint32_t id;
    uint32_t size;
    bool optional;
  };
  const Fixed fixed[] = {{FourCC("strm"), 4, false},
                         {FourCC("time"), 8, false},
                         {FourCC("dura"), 8, true}};
  for (const Fixed &field : fixed) {
    if (bytes.size() - at < 8 || Get32(&bytes[at]) != field.id) {
      if (field.optional) {
        continue;
      }
      return false;
    }
    if (Get32(&bytes[at + 4]) != field.size ||
        bytes.size() - at - 8 < field.size) {
      return false;
    }
    // The stream is always 0, and a marker without duration has no 'dura'.
    const bool zero = field.size == 4 ? Get32(&bytes[at + 8]) == 0
                                      : Get64(&bytes[at + 8]) == 0;
    if (field.id != FourCC("time") && (field.id == FourCC("strm")) != zero) {
      return false;
    }
    at += 8 + field.size;
  }
  int lastText = -1;
  while (at < bytes.size()) {
    const int rank = bytes.size() - at < 8 ? -1 : TextRank(Get32(&bytes[at]));
    if (rank <= lastText) {
      return false;
    }
    lastText = rank;
    const uint32_t size = Get32(&bytes[at + 4]);
    const uint64_t padded = uint64_t{size} + (size & 1);
    if (size == 0 || bytes.size() - at - 8 < padded ||
        bytes[at + 8 + size - 1] != 0 ||
        ((size & 1) != 0 && bytes[at + 8 + size] != 0) ||
        !IsUtf8Text(&bytes[at + 8], size - 1)) {
      return false;
    }
    at += 8 + static_cast<size_t>(padded);
  }
  return true;
}

} // namespace sandrel::repair
