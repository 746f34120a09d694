// Headers and format blocks that tests declare streams with.
#pragma once

#include <cstdint>

#include "Sandrel.h"
#include "support/TestFiles.h"

namespace sandrel::test {

// At 40000 microseconds a frame the header says 25 frames a second, which agrees with the default
// rate and scale of VideoHeader; fields not set here stay zero through the braces.
inline MainAVIHeader MainHeader(uint32_t totalFrames = 0, uint32_t flags = 0) {
  MainAVIHeader header{};
  header.dwMicroSecPerFrame = 40000;
  header.dwFlags = flags;
  header.dwTotalFrames = totalFrames;
  return header;
}

inline AVIStreamHeader VideoHeader(uint32_t rate = 25, uint32_t scale = 1) {
  AVIStreamHeader header{};
  header.fccType = Fcc("vids");
  header.fccHandler = Fcc("DIB ");
  header.dwRate = rate;
  header.dwScale = scale;
  return header;
}

inline AVIStreamHeader AudioHeader() {
  AVIStreamHeader header{};
  header.fccType = Fcc("auds");
  header.dwRate = 1;
  header.dwScale = 1;
  return header;
}

/// Video whose frames may have any size: Motion JPEG, each frame coded on
/// its own. (An uncompressed frame must be exactly as large as its bitmap:
/// UncompressedBitmap.)
inline BITMAPINFOHEADER Bitmap(int32_t width, int32_t height) {
  BITMAPINFOHEADER format{};
  format.biSize = sizeof format;
  format.biWidth = width;
  format.biHeight = height;
  format.biPlanes = 1;
  format.biBitCount = 24;
  format.biCompression = Fcc("MJPG");
  format.biSizeImage = static_cast<uint32_t>(width * height * 3);
  return format;
}

/// Uncompressed 24-bit BGR (BI_RGB): every frame has biSizeImage bytes,
/// rows padded to four bytes.
inline BITMAPINFOHEADER UncompressedBitmap(int32_t width, int32_t height) {
  BITMAPINFOHEADER format = Bitmap(width, height);
  format.biCompression = 0;
  format.biSizeImage = static_cast<uint32_t>(
      (width * 3 + 3) / 4 * 4 * (height < 0 ? -height : height));
  return format;
}

inline WAVEFORMATEX Pcm(uint32_t rate = 48000, uint16_t channels = 2,
                        uint16_t bits = 16) {
  WAVEFORMATEX format{};
  format.wFormatTag = 1;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  // Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes for one sample of both channels, and so 48000 * 4
  // = 192000 bytes a second.
  format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  format.wBitsPerSample = bits;
  return format;
}

} // namespace sandrel::test
