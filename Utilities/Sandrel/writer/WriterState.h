// Constants and small helpers shared by the writer's operations.
#pragma once

#include <cstdint>

#include "Sandrel.h"
#include "../format/ChunkIds.h"
#include "../format/Flags.h"
#include "../format/SegmentLayout.h"
#include "../format/StandardIndex.h"
#include "../format/StreamDigits.h"
#include "../format/StreamHeader.h"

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

using format::kChunkAllowance;
/// More than any segment takes: its budget is at most 2^31 bytes, which
/// covers the data and index entries; its standard index chunks add at most
/// 16 * 16392 bytes beyond it.
inline constexpr uint64_t kSegmentReach = uint64_t{1} << 32;

inline constexpr uint32_t kMaxStreams = format::kMaxStreamCount;
inline constexpr uint32_t kIndexGrowth = 2048;
using format::kChunksPerReserve;

inline constexpr uint32_t kVideo = format::kVideoStream;
inline constexpr uint32_t kAudio = format::kAudioStream;
inline constexpr uint16_t kWaveBytes = format::kWaveCode;

/// What a rollover adds to the file beside the next segment's chunks: the
/// next segment's heads and, counted as CloseGrowth counts a close, a
/// standard index chunk for every stream and two entries (a first chunk
/// and its 'rec ' list).
constexpr uint64_t RolloverGrowth(uint64_t streams) {
  return format::kSegmentHeadBytes +
         uint64_t{format::kStandardIndexFixedBytes} * streams +
         2 * uint64_t{format::kStandardIndexEntryBytes};
}

/// a - b, or 0 when b is larger.
constexpr uint32_t SaturatingSubtract(uint32_t a, uint64_t b) {
  return b >= a ? 0 : static_cast<uint32_t>(a - b);
}

// The stream digits of chunk ids.
using format::DataChunkId;
using format::IsChunkOfStream;
using format::StandardIndexChunkId;
using format::StreamDigits;
using format::StreamOfChunkId;

} // namespace sandrel::writer
