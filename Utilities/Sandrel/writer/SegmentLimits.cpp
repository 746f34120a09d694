#include "SegmentLimits.h"

#include <algorithm>

namespace sandrel::writer {

SegmentLimits DeriveSegmentLimits(uint64_t largestFile, uint32_t totalFrames,
                                  uint32_t previousCapacity) {
  constexpr uint64_t kSegmentSize = 0x80000000ull;
  constexpr uint64_t kMax32 = 0xFFFFFFFFull;
  if (largestFile < kSegmentSize) {
    return {static_cast<uint32_t>(largestFile), 0, previousCapacity};
  }
  const uint64_t bySize = (largestFile >> 31) * 2 + 2;
  const uint64_t t = std::min<uint64_t>(bySize, totalFrames);
  const auto maxSegments = static_cast<uint32_t>(std::min(t + 2, kMax32));
  const uint32_t byFrames = totalFrames / 1983 + 1;
  return {static_cast<uint32_t>(kSegmentSize), maxSegments,
          std::max(byFrames, maxSegments)};
}

} // namespace sandrel::writer
