// Checks what closing a segment wrote behind its data chunks (one standard
// index chunk per stream, 'idx1' in the first segment, the sizes of the
// 'rec ', 'movi' and RIFF lists) against what closing it writes for the
// chunks the walk found. What does not hold is rebuilt from the chunks,
// the chunks' flags taken from the index entries that still name them.
#pragma once

#include <array>
#include <cstdint>

#include "FileModel.h"
#include "../platform/File.h"

namespace sandrel::repair {

/// What the segment's indexes are made of.
struct SegmentIndexLayout {
  size_t streams = 0;
  /// The file has several segments: each gets standard index chunks.
  bool standardIndexes = false;
  /// The first segment, which gets 'idx1'.
  bool legacyIndex = false;
  /// Per stream, the id its indexes name, and its sample size.
  std::array<uint32_t, format::kMaxStreamCount> chunkIds{};
  std::array<uint32_t, format::kMaxStreamCount> sampleSizes{};
};

enum class IndexCheck {
  Sound,   ///< everything on disk is what closing the segment writes
  Rebuilt, ///< segment.repairs puts right what was not
  Damaged, ///< the layout does not end at riffEnd, or flags are lost
  IoError,
};

/// Checks a segment whose RIFF ends at riffEnd (its size field's end) and
/// whose chunks are all in segment.chunks. An index entry names a chunk
/// when it stands at that chunk's place in the index and two of its fields
/// agree with the chunk ('idx1': id, offset, size) or its size does
/// (standard index: the flag shares the size's last byte). On Sound and
/// Rebuilt, segment.knownFlags holds every chunk's flags and
/// segment.indexChunks the index chunks as they are to be.
IndexCheck CheckSegmentIndexes(platform::File &file,
                               const SegmentIndexLayout &layout,
                               uint64_t riffEnd, Segment &segment);

} // namespace sandrel::repair
