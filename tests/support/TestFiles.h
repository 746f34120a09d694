// Temporary directories, host paths and little-endian reads for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Sandrel.h"

namespace sandrel::test {

using HostPath = std::basic_string<SandrelPathChar>;

/// The path in the host's UTF-16 form.
HostPath ToHostPath(const std::filesystem::path &path);

/// A fresh directory under the system's temporary directory, removed with
/// its contents at the end of the scope.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const {
    return path_ / name;
  }

private:
  std::filesystem::path path_;
};

inline uint32_t U32(const std::vector<uint8_t> &bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

inline uint16_t U16(const std::vector<uint8_t> &bytes, size_t offset) {
  uint16_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 2);
  return value;
}

inline uint64_t U64(const std::vector<uint8_t> &bytes, size_t offset) {
  uint64_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 8);
  return value;
}

/// The four characters at offset.
inline std::string Tag(const std::vector<uint8_t> &bytes, size_t offset) {
  return std::string(reinterpret_cast<const char *>(bytes.data() + offset), 4);
}

/// A FOURCC value from four characters.
constexpr uint32_t Fcc(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

/// A two-character chunk code from two characters, first in the low byte.
constexpr uint16_t TwoCC(const char (&text)[3]) {
  return static_cast<uint16_t>(static_cast<uint8_t>(text[0]) |
                               static_cast<uint8_t>(text[1]) << 8);
}

} // namespace sandrel::test
