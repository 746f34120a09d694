// The chunk sizes a stream's format fixes (ChunkSizes.h).
#include "ChunkSizes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "../format/ChunkIds.h"
#include "../format/StreamDigits.h"
#include "../platform/ErrorRecord.h"

namespace sandrel::writer {

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
// The codes of a video stream's frames, first character in the low byte.
constexpr uint16_t kUncompressedFrame = 'd' | 'b' << 8;
constexpr uint16_t kCompressedFrame = 'd' | 'c' << 8;

template <typename T> T Field(const uint8_t *format, size_t offset) {
  T value{};
  std::memcpy(&value, format + offset, sizeof value);
  return value;
}

// A frame of rows of rowBytes each, or 0 when it would not fit a chunk.
uint32_t Frame(uint64_t rowBytes, uint64_t rows) {
  const uint64_t bytes = rowBytes * rows;
  return bytes <= 0xFFFFFFFFull ? static_cast<uint32_t>(bytes) : 0;
}

} // namespace

uint32_t FixedFrameBytes(const uint8_t *format, uint32_t formatSize) {
  if (format == nullptr || formatSize < sizeof(BITMAPINFOHEADER)) {
    return 0;
  }
  const auto width = Field<int32_t>(format, offsetof(BITMAPINFOHEADER, biWidth));
  const auto height =
      Field<int32_t>(format, offsetof(BITMAPINFOHEADER, biHeight));
  const auto bits =
      Field<uint16_t>(format, offsetof(BITMAPINFOHEADER, biBitCount));
  const auto compression =
      Field<uint32_t>(format, offsetof(BITMAPINFOHEADER, biCompression));
  if (width <= 0 || height == 0 || height == INT32_MIN) {
    return 0;
  }
  const uint64_t w = static_cast<uint64_t>(width);
  // A negative height is a top-down bitmap of as many rows.
  const uint64_t h = static_cast<uint64_t>(height < 0 ? -int64_t{height} : height);
  if (compression == kBiRgb || compression == kBiBitfields) {
    const bool known = compression == kBiRgb
                           ? bits == 1 || bits == 4 || bits == 8 ||
                                 bits == 16 || bits == 24 || bits == 32
                           : bits == 16 || bits == 32;
    return known ? Frame((w * bits + 31) / 32 * 4, h) : 0;
  }
  // Raw YUV: rows unpadded; only sizes whose chroma planes divide evenly,
  // where every reader agrees on the layout.
  switch (compression) {
  case format::FourCC("YUY2"):
  case format::FourCC("UYVY"):
  case format::FourCC("YVYU"):
    return w % 2 == 0 ? Frame(w * 2, h) : 0;
  case format::FourCC("Y800"):
  case format::FourCC("GREY"):
    return Frame(w, h);
  case format::FourCC("I420"):
  case format::FourCC("IYUV"):
  case format::FourCC("YV12"):
  case format::FourCC("NV12"):
  case format::FourCC("NV21"):
    return w % 2 == 0 && h % 2 == 0 ? Frame(w * 3 / 2, h) : 0;
  default:
    return 0;
  }
}

bool HoldsWholeBlocks(const uint8_t *format, uint32_t formatSize) {
  constexpr size_t kTagBytes = 2;
  // WAVE_FORMAT_EXTENSIBLE names its format in the first bytes of its
  // SubFormat GUID, 24 bytes into the format block.
  constexpr size_t kSubFormatOffset = 24;
  if (format == nullptr || formatSize < kTagBytes) {
    return false;
  }
  uint16_t tag = Field<uint16_t>(format, 0);
  if (tag == 0xFFFE) {
    if (formatSize < kSubFormatOffset + kTagBytes) {
      return false;
    }
    tag = Field<uint16_t>(format, kSubFormatOffset);
  }
  switch (tag) {
  case 0x0001: // PCM
  case 0x0002: // MS ADPCM
  case 0x0003: // IEEE float
  case 0x0006: // A-law
  case 0x0007: // mu-law
  case 0x0011: // IMA ADPCM
    return true;
  default:
    return false;
  }
}

int32_t CheckChunkSize(int32_t stream, uint32_t size, uint16_t twoCC,
                       uint32_t frameBytes, uint32_t blockAlign) {
  const bool frame = twoCC == kUncompressedFrame || twoCC == kCompressedFrame;
  if (frameBytes != 0) {
    blockAlign = 0;
  }
  if (size == 0 || (frameBytes != 0 && (!frame || size == frameBytes)) ||
      (frameBytes == 0 &&
       (blockAlign <= 1 || twoCC != format::kWaveCode ||
        size % blockAlign == 0))) {
    return 0;
  }
  char reason[160];
  if (frameBytes != 0) {
    std::snprintf(reason, sizeof reason,
                  "stream %d is uncompressed video of %u bytes a frame "
                  "(its BITMAPINFOHEADER), and the chunk has %u",
                  stream, frameBytes, size);
  } else {
    std::snprintf(reason, sizeof reason,
                  "stream %d takes whole blocks of %u bytes (its "
                  "nBlockAlign), and the chunk has %u: %u blocks and %u "
                  "bytes",
                  stream, blockAlign, size, size / blockAlign,
                  size % blockAlign);
  }
  return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
                        "cannot write the chunk", reason);
}

} // namespace sandrel::writer
