// The repair's chunks as the writer's table holds them, handed to the
// assembly that Close uses (format/SegmentIndexes.h).
#include "ClosingIndexes.h"

#include "../format/SegmentIndexes.h"

namespace sandrel::repair {
namespace {

// The table entries of chunks, offsets counted from segmentBase.
std::vector<AVIINDEXENTRY> TableOf(const std::vector<IndexedChunk> &chunks,
                                   uint64_t segmentBase) {
  std::vector<AVIINDEXENTRY> table;
  table.reserve(chunks.size() + 1);
  for (const IndexedChunk &indexed : chunks) {
    table.push_back({indexed.chunk.id, indexed.flags,
                     static_cast<uint32_t>(indexed.chunk.offset - segmentBase),
                     indexed.chunk.size});
  }
  return table;
}

} // namespace

SuperEntry AppendStandardIndex(const std::vector<IndexedChunk> &chunks,
                               uint32_t stream, uint32_t chunkId,
                               uint32_t sampleSize, uint64_t segmentBase,
                               uint64_t chunkOffset,
                               std::vector<uint8_t> &out) {
  const std::vector<AVIINDEXENTRY> table = TableOf(chunks, segmentBase);
  format::StreamEntries tally[format::kMaxStreamCount] = {};
  format::CountStreamEntries(table, tally);
  if (stream >= format::kMaxStreamCount || tally[stream].count == 0) {
    return {};
  }
  const SandrelSuperIndexEntry entry =
      format::StandardIndexSuperEntry(chunkOffset, tally[stream], sampleSize);
  const size_t start = out.size();
  out.resize(start + entry.dwSize);
  format::EncodeStandardIndexChunk(table, stream, tally[stream], chunkId,
                                   segmentBase,
                                   {out.data() + start, entry.dwSize});
  return {entry.qwOffset, entry.dwSize, entry.dwDuration};
}

void AppendLegacyIndex(const std::vector<IndexedChunk> &chunks,
                       uint64_t moviOffset, uint64_t recOffset,
                       uint32_t recSize, std::vector<uint8_t> &out) {
  // The first segment begins at the file's start; its 'rec ' list's entry
  // comes first, as the writer's table has it.
  std::vector<AVIINDEXENTRY> table;
  table.reserve(chunks.size() + 1);
  if (recSize != 0) {
    table.push_back({format::kRec, format::kListEntry,
                     static_cast<uint32_t>(recOffset), recSize});
  }
  const std::vector<AVIINDEXENTRY> data = TableOf(chunks, 0);
  table.insert(table.end(), data.begin(), data.end());
  const size_t start = out.size();
  out.resize(start + format::LegacyIndexChunkBytes(table.size()));
  format::EncodeLegacyIndex(table, format::LegacyIndexShift(moviOffset, 0),
                            {out.data() + start, out.size() - start});
}

} // namespace sandrel::repair
