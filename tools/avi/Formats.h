// The stream formats an 'strf' chunk holds, decoded from its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sandrel::avi {

/// BITMAPINFOHEADER (video).
struct BitmapInfo {
  uint32_t size = 0;
  int32_t width = 0;
  int32_t height = 0; ///< negative for a top-down picture
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0; ///< a FOURCC, or 0 for uncompressed RGB
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};

/// WAVEFORMATEX (audio); cbSize only when the format has room for it.
struct WaveFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  std::optional<uint16_t> cbSize;
};

/// Null when the bytes are too few for the structure.
std::optional<BitmapInfo> DecodeBitmapInfo(const std::vector<uint8_t> &format);
std::optional<WaveFormat> DecodeWaveFormat(const std::vector<uint8_t> &format);

/// A name for the common audio format tags ("PCM", "IEEE float", ...), or
/// empty.
std::string WaveFormatName(uint16_t formatTag);

} // namespace sandrel::avi
