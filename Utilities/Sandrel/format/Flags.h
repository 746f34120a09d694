// The flags that the writer sets and the repair reads back: those of index
// entries and of 'avih'.
#pragma once

#include <cstdint>

#include "SandrelAviRecords.h"

namespace sandrel::format {

// 'idx1' entries (dwFlags).
inline constexpr uint32_t kListEntry = AVIIF_LIST;
inline constexpr uint32_t kKeyFrame = AVIIF_KEYFRAME;
inline constexpr uint32_t kNoTime = AVIIF_NO_TIME;

/// Bit 31 of a standard index entry's size: the chunk is not a key frame.
inline constexpr uint32_t kNotKeyFrame = 0x80000000u;

// 'avih' dwFlags.
inline constexpr uint32_t kHasIndex = AVIF_HASINDEX;
inline constexpr uint32_t kIsInterleaved = AVIF_ISINTERLEAVED;

} // namespace sandrel::format
