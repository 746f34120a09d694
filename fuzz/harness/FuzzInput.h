// The fuzzers' input bytes read as a stream of little-endian numbers. Past
// the end every read gives 0, so any input decodes to some call sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sandrel::fuzz {

class FuzzInput {
public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return position_ >= size_; }

  uint8_t U8() { return Empty() ? 0 : data_[position_++]; }
  uint16_t U16() { return Take<uint16_t>(); }
  uint32_t U32() { return Take<uint32_t>(); }
  uint64_t U64() { return Take<uint64_t>(); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  /// A choice among count alternatives (count > 0).
  unsigned Pick(unsigned count) { return U8() % count; }

private:
  // Little-endian, built by shifts: GCC 12 at -O3 takes a byte array
  // filled in a loop here for an overflow (a false -Wstringop-overflow).
  template <typename T> T Take() {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      value |= uint64_t{U8()} << (8 * i);
    }
    return static_cast<T>(value);
  }

  const uint8_t *data_;
  size_t size_;
  size_t position_ = 0;
};

} // namespace sandrel::fuzz
