// The indexes that closing a segment writes behind its data chunks, laid
// out as the writer lays them out: one standard index chunk per stream
// (files of several segments) and 'idx1' (the first segment).
#pragma once

#include <cstdint>
#include <vector>

#include "FileModel.h"

namespace sandrel::repair {

/// A data chunk with the index flags it is given.
struct IndexedChunk {
  DataChunk chunk;
  uint32_t flags = 0;
};

/// Appends the standard index chunk of stream to out, naming chunkId: the
/// entries of every chunk of the stream, whatever its two-character code,
/// offsets counted from segmentBase. Returns the super-index entry for it,
/// positioned at chunkOffset; nothing is appended (and the entry's size is
/// 0) when the stream has no chunk.
SuperEntry AppendStandardIndex(const std::vector<IndexedChunk> &chunks,
                               uint32_t stream, uint32_t chunkId,
                               uint32_t sampleSize, uint64_t segmentBase,
                               uint64_t chunkOffset, std::vector<uint8_t> &out);

/// Appends the 'idx1' chunk of the first segment to out: the 'rec ' list's
/// entry first when there is one (recSize 0: none), then one entry per
/// chunk, offsets counted from the 'movi' FOURCC at moviOffset + 8.
void AppendLegacyIndex(const std::vector<IndexedChunk> &chunks,
                       uint64_t moviOffset, uint64_t recOffset,
                       uint32_t recSize, std::vector<uint8_t> &out);

} // namespace sandrel::repair
