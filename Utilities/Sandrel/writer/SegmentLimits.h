// How the largest file of a volume becomes the writer's segment limits.
#pragma once

#include <cstdint>

namespace sandrel::writer {

/// Files are never planned past this size, whatever the volume reports:
/// 16 TiB - 64 KiB, the largest file of NTFS at every cluster size. File
/// systems that report no limit (2^63 - 1) would otherwise ask for
/// billions of segments, and the header region reserves room in every
/// stream's super index for each of them.
inline constexpr uint64_t kLargestPlannedFile = (1ull << 44) - (1ull << 16);

/// Unit of SegmentLimits::largestFileBlocks.
inline constexpr uint64_t kFileBlockBytes = 4096;

struct SegmentLimits {
  uint32_t segmentLimit;
  uint32_t maxSegments;
  uint32_t superIndexCapacity;
  /// The largest file in kFileBlockBytes units, rounded down, when the file
  /// may have several segments; 0 when segmentLimit bounds the whole file.
  uint32_t largestFileBlocks;
};

/// The limits for a volume whose largest file is largestFile bytes
/// (bounded at kLargestPlannedFile) and a header that announces totalFrames
/// frames. Below 2^31 bytes the file stays one segment and
/// superIndexCapacity keeps previousCapacity. At least 2 segments are
/// allowed on a large volume and maxSegments never exceeds
/// superIndexCapacity.
SegmentLimits DeriveSegmentLimits(uint64_t largestFile, uint32_t totalFrames,
                                  uint32_t previousCapacity);

} // namespace sandrel::writer
