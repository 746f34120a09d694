// Constants and small helpers shared by the writer's operations.
#pragma once

#include <cstdint>

#include "Sandrel.h"
#include "../riff/FourCC.h"

namespace sandrel::writer {

// Values of Sandrel::lifecycle.
inline constexpr uint8_t kConstructed = 0;
inline constexpr uint8_t kOpen = 1;
inline constexpr uint8_t kFinished = 2;
// A failure could not be undone (the file no longer takes writes where they
// belong): every later Write and Close reports AVIERR_FILEWRITE, and Close
// only closes the handle and releases what the writer holds.
inline constexpr uint8_t kFailed = 3;

// Bits of Sandrel::staleBytes.
/// A failed write was undone: bytes it left behind the data may lie in pad
/// bytes and past the file's end.
inline constexpr uint8_t kStaleData = 1;
/// A write into the header region failed or was cut short: its filler may
/// hold bytes of another layout (filler headers, a head copy, the head of a
/// longer region, a 'movi' header), which the next rewrite clears.
inline constexpr uint8_t kStaleRegion = 2;

/// The SANDREL_OPTION_* bits this library knows.
inline constexpr uint32_t kKnownOptionFlags =
    SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL;

/// The budget every data chunk takes beside its data.
inline constexpr uint64_t kChunkAllowance = 32;
/// More than any segment takes: its budget is at most 2^31 bytes, which
/// covers the data and index entries; its standard index chunks add at most
/// 16 * 16392 bytes beyond it.
inline constexpr uint64_t kSegmentReach = uint64_t{1} << 32;

inline constexpr uint32_t kMaxStreams = 16;
inline constexpr uint32_t kIndexGrowth = 2048;
inline constexpr int32_t kChunksPerReserve = 1983;

inline constexpr uint32_t kVideo = riff::FourCC("vids");
inline constexpr uint32_t kAudio = riff::FourCC("auds");
inline constexpr uint16_t kWaveBytes = 0x6277; // "wb"

/// a - b, or 0 when b is larger.
constexpr uint32_t SaturatingSubtract(uint32_t a, uint64_t b) {
  return b >= a ? 0 : static_cast<uint32_t>(a - b);
}

/// The stream number as two uppercase hexadecimal digits, high digit first,
/// in the two low bytes of a FOURCC.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr uint32_t StreamDigits(uint32_t stream) {
  return static_cast<uint32_t>(
             static_cast<uint8_t>(kHexDigits[(stream >> 4) & 0xF])) |
         static_cast<uint32_t>(static_cast<uint8_t>(kHexDigits[stream & 0xF]))
             << 8;
}

/// The stream number that the first two bytes of a chunk id carry (the
/// inverse of StreamDigits), or -1 when they are not two such digits, as
/// in "rec ".
constexpr int StreamOfChunkId(uint32_t ckid) {
  auto digit = [](uint32_t c) {
    return c >= '0' && c <= '9'   ? static_cast<int>(c - '0')
           : c >= 'A' && c <= 'F' ? static_cast<int>(c - 'A' + 10)
                                  : -1;
  };
  const int high = digit(ckid & 0xFF);
  const int low = digit((ckid >> 8) & 0xFF);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

/// Id of a data chunk: the stream's digits and the two-character code, or
/// "xx" for a code whose second character is below 0x20.
constexpr uint32_t DataChunkId(uint32_t stream, uint16_t twoCC) {
  const uint32_t code = twoCC < 0x2000 ? 0x7878u : twoCC;
  return StreamDigits(stream) | code << 16;
}

/// Id of a standard index chunk: the stream's digits followed by "ix".
constexpr uint32_t StandardIndexChunkId(uint32_t stream) {
  return StreamDigits(stream) | uint32_t{0x7869} << 16;
}

} // namespace sandrel::writer
