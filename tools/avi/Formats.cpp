/*
 * Decodes a stream's format bytes into structures, reading little-endian fields at fixed offsets,
 * and names common audio format tags. The decoders test the length first and return null for input
 * that is too short.
 */
#include "avi/Formats.h"

#include "avi/AviChecker.h"

namespace sandrel::avi {

using detail::Le16;
using detail::Le32;

std::optional<BitmapInfo> DecodeBitmapInfo(const std::vector<uint8_t> &f) {
  // The eleven fields fill 40 bytes. Bytes behind them are ignored, and b.size is not compared
  // with the real length.
  if (f.size() < 40)
    return std::nullopt;
  BitmapInfo b;
  b.size = Le32(&f[0]);
  b.width = static_cast<int32_t>(Le32(&f[4]));
  // The cast restores the sign: 0xFFFFFD55 becomes -683.
  b.height = static_cast<int32_t>(Le32(&f[8]));
  b.planes = Le16(&f[12]);
  b.bitCount = Le16(&f[14]);
  b.compression = Le32(&f[16]);
  b.sizeImage = Le32(&f[20]);
  b.xPelsPerMeter = static_cast<int32_t>(Le32(&f[24]));
  b.yPelsPerMeter = static_cast<int32_t>(Le32(&f[28]));
  b.clrUsed = Le32(&f[32]);
  b.clrImportant = Le32(&f[36]);
  return b;
}

std::optional<WaveFormat> DecodeWaveFormat(const std::vector<uint8_t> &f) {
  if (f.size() < 14)
    return std::nullopt;
  WaveFormat w;
  w.formatTag = Le16(&f[0]);
  w.channels = Le16(&f[2]);
  w.samplesPerSec = Le32(&f[4]);
  w.avgBytesPerSec = Le32(&f[8]);
  w.blockAlign = Le16(&f[12]);
  // With 14 bytes bitsPerSample stays 0 and cbSize null; 16 bytes add the first, 18 both.
  if (f.size() >= 16)
    w.bitsPerSample = Le16(&f[14]);
  if (f.size() >= 18)
    w.cbSize = Le16(&f[16]);
  return w;
}

std::string WaveFormatName(uint16_t formatTag) {
  switch (formatTag) {
  case 0x0001:
    return "PCM";
  case 0x0002:
    return "MS ADPCM";
  case 0x0003:
    return "IEEE float";
  case 0x0006:
    return "A-law";
  case 0x0007:
    return "mu-law";
  case 0x0011:
    return "IMA ADPCM";
  case 0x0050:
    return "MPEG";
  case 0x0055:
    return "MP3";
  case 0x00FF:
    return "AAC";
  case 0x2000:
    return "AC-3";
  case 0xFFFE:
    return "extensible";
  default:
    return {};
  }
}

} // namespace sandrel::avi
