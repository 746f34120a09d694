/*
 * Stores the total frame count in the first 4 bytes of the 'dmlh' data and reads it back.
 */
#include "OdmlHeader.h"

#include <algorithm>

#include "LittleEndian.h"

namespace sandrel::format {

bool EncodeOdmlHeader(uint32_t totalFrames, std::span<uint8_t> out) {
  if (out.size() < kDmlhBytes) {
    return false;
  }
  Put32(out.data(), totalFrames);
  std::fill(out.begin() + 4, out.begin() + kDmlhBytes, uint8_t{0});
  return true;
}

// The bytes behind the count are not looked at, so nonzero ones do not fail the read.
bool DecodeOdmlHeader(std::span<const uint8_t> bytes, uint32_t &totalFrames) {
  if (bytes.size() < kDmlhBytes) {
    return false;
  }
  totalFrames = Get32(bytes.data());
  return true;
}

} // namespace sandrel::format
