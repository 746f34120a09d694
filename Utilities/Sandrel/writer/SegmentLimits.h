// How the largest file of a volume becomes the writer's segment limits.
#pragma once

#include <cstdint>

namespace sandrel::writer {

struct SegmentLimits {
  uint32_t segmentLimit;
  uint32_t maxSegments;
  uint32_t superIndexCapacity;
};

/// The limits for a volume whose largest file is largestFile bytes and a
/// header that announces totalFrames frames. Below 2^31 bytes the file
/// stays one segment and superIndexCapacity keeps previousCapacity.
/// Computed in 64 bits and saturated: at least 2 segments are allowed on a
/// large volume and maxSegments never exceeds superIndexCapacity.
SegmentLimits DeriveSegmentLimits(uint64_t largestFile, uint32_t totalFrames,
                                  uint32_t previousCapacity);

} // namespace sandrel::writer
