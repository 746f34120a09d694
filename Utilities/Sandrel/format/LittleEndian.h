// Little-endian numbers in byte buffers, as the file format stores them.
// The callers check that the bytes are there; the records' decoders take a
// size for that.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace sandrel::format {

inline uint16_t Get16(const uint8_t *at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}
inline uint32_t Get32(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}
inline uint64_t Get64(const uint8_t *at) {
  return static_cast<uint64_t>(Get32(at)) | static_cast<uint64_t>(Get32(at + 4))
                                                << 32;
}
inline void Put16(uint8_t *at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
inline void Put32(uint8_t *at, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    // One store: the compiler does not always merge the bytes below.
    std::memcpy(at, &value, 4);
  } else {
    for (int i = 0; i < 4; ++i) {
      at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
}
inline void Put64(uint8_t *at, uint64_t value) {
  Put32(at, static_cast<uint32_t>(value));
  Put32(at + 4, static_cast<uint32_t>(value >> 32));
}

} // namespace sandrel::format
