// The marker list 'mrks' of the header region: one LIST 'mark' chunk per
// marker, holding 'strm' (4 bytes, 0), 'time' (8 bytes), 'dura' (8 bytes,
// only when the duration is not 0), then the texts present in the order
// 'cmnt', 'chap', 'href', 'trgt', each ending in a NUL and padded with a
// zero byte to an even size.
#pragma once

#include <cstdint>
#include <span>

#include "ChunkIds.h"

namespace sandrel::format {

inline constexpr uint32_t kMark = FourCC("mark");
inline constexpr uint32_t kMarkStream = FourCC("strm");
inline constexpr uint32_t kMarkTime = FourCC("time");
inline constexpr uint32_t kMarkDuration = FourCC("dura");
inline constexpr uint32_t kMarkTextCount = 4;
/// The text chunks' ids, in the order they are written.
inline constexpr uint32_t kMarkTextIds[kMarkTextCount] = {
    FourCC("cmnt"), FourCC("chap"), FourCC("href"), FourCC("trgt")};

/// One marker's fields. A text is present when its span is not empty; it
/// holds the text's bytes with its terminating NUL.
struct MarkerFields {
  int64_t time = 0;
  int64_t duration = 0;
  /// cmnt, chap, href, trgt.
  std::span<const char> texts[kMarkTextCount];
};

/// Bytes of the marker's LIST 'mark' chunk, header included.
uint64_t MarkerChunkBytes(const MarkerFields &marker);

/// Writes the marker's chunk; false when out is shorter than
/// MarkerChunkBytes or that is not below 2^32.
bool EncodeMarker(const MarkerFields &marker, std::span<uint8_t> out);

/// Reads one LIST 'mark' chunk that spans bytes exactly, laid out as
/// EncodeMarker lays one out (every size within its parent, each text at
/// most once, in order, ending in a NUL, zero padded). The texts point
/// into bytes. False for too few bytes or any other layout.
bool DecodeMarker(std::span<const uint8_t> bytes, MarkerFields &marker);

} // namespace sandrel::format
