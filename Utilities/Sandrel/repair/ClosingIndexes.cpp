/*
 * Encodes the index chunks for a segment's data chunks at the end of a caller's buffer, without
 * touching a file. Both functions settle the number of entries first, grow the buffer once to the
 * size that follows from it, then encode through a span that moves on past each record.
 */
#include "ClosingIndexes.h"

#include "../format/LegacyIndex.h"
#include "../format/StandardIndex.h"

namespace sandrel::repair {

SuperEntry AppendStandardIndex(const std::vector<IndexedChunk> &chunks,
                               uint32_t stream, uint32_t chunkId,
                               uint32_t sampleSize, uint64_t segmentBase,
                               uint64_t chunkOffset,
                               std::vector<uint8_t> &out) {
  uint32_t n = 0;
  uint32_t total = 0;
  for (const IndexedChunk &indexed : chunks) {
    if (format::IsChunkOfStream(indexed.chunk.id, stream)) {
      ++n;
      // The flag bit is masked off so that only the length is summed.
      total += indexed.chunk.size & ~format::kNotKeyFrame;
    }
  }
  if (n == 0) {
    return {};
  }
  const auto bytes = static_cast<uint32_t>(format::StandardIndexChunkBytes(n));
  const size_t start = out.size();
  out.resize(start + bytes, 0);
  // Taken after the resize, which may move the buffer and leave an earlier span dangling.
  std::span<uint8_t> at(out.data() + start, bytes);
  format::EncodeStandardIndexHeader(
      format::WritersStandardIndexHeader(stream, n, chunkId, segmentBase), at);
  at = at.subspan(format::kStandardIndexHeaderBytes);
  for (const IndexedChunk &indexed : chunks) {
    if (format::IsChunkOfStream(indexed.chunk.id, stream)) {
      format::EncodeStandardIndexEntry(
          format::StandardIndexEntryOf(
              static_cast<uint32_t>(indexed.chunk.offset - segmentBase),
              indexed.chunk.size, indexed.flags),
          at);
      at = at.subspan(format::kStandardIndexEntryBytes);
    }
  }
  // With a sampleSize of 4, chunks of 4096 and 2048 bytes last 6144 / 4 = 1536 samples; with 0,
  // each chunk counts as one, giving 2.
  return {chunkOffset, bytes, sampleSize != 0 ? total / sampleSize : n};
}

void AppendLegacyIndex(const std::vector<IndexedChunk> &chunks,
                       uint64_t moviOffset, uint64_t recOffset,
                       uint32_t recSize, std::vector<uint8_t> &out) {
  // Must match the number of append calls below: 10 chunks and a 'rec ' list make 11.
  const uint32_t entries =
      static_cast<uint32_t>(chunks.size()) + (recSize != 0 ? 1 : 0);
  const size_t start = out.size();
  out.resize(start + format::LegacyIndexChunkBytes(entries));
  std::span<uint8_t> at(out.data() + start, out.size() - start);
  format::EncodeLegacyIndexHeader(entries, at);
  at = at.subspan(format::kChunkHeaderBytes);
  auto append = [&](const AVIINDEXENTRY &entry) {
    format::EncodeLegacyEntry(entry, at);
    at = at.subspan(format::kLegacyEntryBytes);
  };
  if (recSize != 0) {
    append({format::kRec, format::kListEntry,
            format::LegacyOffset(recOffset, moviOffset), recSize});
  }
  for (const IndexedChunk &indexed : chunks) {
    append({indexed.chunk.id, indexed.flags,
            format::LegacyOffset(indexed.chunk.offset, moviOffset),
            indexed.chunk.size});
  }
}

} // namespace sandrel::repair
