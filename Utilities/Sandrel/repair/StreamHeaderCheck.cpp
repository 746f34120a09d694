/*
 * Decodes each stream's 'strh' and compares it with the format block and main header from the same
 * region, giving up at the first mismatch and changing nothing.
 */
#include "StreamHeaderCheck.h"

#include <cstddef>

#include "../format/ChunkIds.h"
#include "LittleEndian.h"

namespace sandrel::repair {
namespace {

constexpr size_t kWaveFormatCore = 16;
constexpr size_t kBitmapHeader = 40;

bool AsWritten(const ProvisionalStream &stream, const MainAVIHeader &main) {
  AVIStreamHeader header{};
  format::DecodeStreamHeader(stream.strh, header);
  const std::vector<uint8_t> &f = stream.format;
  if (header.fccType == format::kAudioStream) {
    // The fields read below end at byte 14, so this size check must come before them.
    if (f.size() < kWaveFormatCore) {
      return false;
    }
    const uint16_t channels = Get16(&f[offsetof(WAVEFORMATEX, nChannels)]);
    const uint16_t blockAlign = Get16(&f[offsetof(WAVEFORMATEX, nBlockAlign)]);
    const uint32_t byteRate = Get32(&f[offsetof(WAVEFORMATEX, nAvgBytesPerSec)]);
    // For example, 16-bit stereo at 48000 Hz needs scale 4 and rate 192000, which is 48000 blocks
    // a second.
    return channels != 0 && blockAlign != 0 &&
           header.dwSampleSize == blockAlign && header.dwScale == blockAlign &&
           header.dwRate == byteRate;
  }
  if (header.dwSampleSize != 0 || header.dwRate == 0 || header.dwScale == 0) {
    return false;
  }
  if (header.fccType == format::kVideoStream) {
    // The size test comes first because && then keeps the reads inside the block.
    return f.size() >= kBitmapHeader &&
           Get32(&f[offsetof(BITMAPINFOHEADER, biSize)]) >= kBitmapHeader &&
           Get32(&f[offsetof(BITMAPINFOHEADER, biWidth)]) <= main.dwWidth &&
           Get32(&f[offsetof(BITMAPINFOHEADER, biHeight)]) <= main.dwHeight;
  }
  // Other stream types pass without their format being looked at.
  return true;
}

} // namespace

bool StreamHeadersAsWritten(const ProvisionalHeader &header) {
  for (const ProvisionalStream &stream : header.streams) {
    if (!AsWritten(stream, header.main)) {
      return false;
    }
  }
  // A header without streams also ends here.
  return true;
}

} // namespace sandrel::repair
