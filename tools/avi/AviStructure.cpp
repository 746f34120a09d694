#include "avi/AviStructure.h"

#include "avi/AviChecker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace sandrel::avi {

using detail::Checker;
using detail::HexDigit;

std::string FourccText(uint32_t fourcc) {
  std::string text;
  for (int k = 0; k < 4; ++k) {
    const auto c = static_cast<uint8_t>(fourcc >> (8 * k));
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

int StreamNumberOf(uint32_t chunkId) {
  const int high = HexDigit(static_cast<uint8_t>(chunkId));
  const int low = HexDigit(static_cast<uint8_t>(chunkId >> 8));
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

uint64_t StreamInfo::TotalBytes() const {
  uint64_t total = 0;
  for (const ChunkInfo &c : chunks)
    total += c.size;
  return total;
}

std::string AviReport::ErrorText() const {
  std::ostringstream text;
  for (const std::string &e : errors)
    text << e << '\n';
  return text.str();
}

AviReport ReadAvi(const ByteSource &file, const ReadOptions &options) {
  return Checker(file, options).Run();
}

AviReport CheckAviStructure(const ByteSource &file) {
  return ReadAvi(file, ReadOptions{});
}

} // namespace sandrel::avi
