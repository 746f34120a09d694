/*
 * Caps the file size, then plans one segment below 2 GiB, or several of 2 GiB whose number follows
 * from size and frames.
 */
#include "SegmentLimits.h"

#include <algorithm>

#include "../format/StandardIndex.h"

namespace sandrel::writer {

SegmentLimits DeriveSegmentLimits(uint64_t largestFile, uint32_t totalFrames,
                                  uint32_t previousCapacity) {
  constexpr uint64_t kSegmentSize = 0x80000000ull;
  const uint64_t largest = std::min(largestFile, kLargestPlannedFile);
  if (largest < kSegmentSize) {
    // Status counts a maxSegments of 0 as one segment.
    return {static_cast<uint32_t>(largest), 0, previousCapacity, 0};
  }
  // At most 2 * 8191 + 2: the bound keeps every count below 32 bits.
  const uint64_t bySize = (largest >> 31) * 2 + 2;
  // For 4 GiB and 100 frames, min(6, 100) + 2 gives 8; zero frames still give 2.
  const auto maxSegments =
      static_cast<uint32_t>(std::min<uint64_t>(bySize, totalFrames) + 2);
  const uint32_t byFrames = totalFrames / format::kChunksPerReserve + 1;
  // The cap below 2^44 keeps the block count within 32 bits.
  return {static_cast<uint32_t>(kSegmentSize), maxSegments,
          std::max(byFrames, maxSegments),
          static_cast<uint32_t>(largest / kFileBlockBytes)};
}

} // namespace sandrel::writer
