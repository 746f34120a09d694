#include "ClosingIndexes.h"

#include "../riff/FourCC.h"
#include "../writer/StandardIndexLayout.h"
#include "LittleEndian.h"

namespace sandrel::repair {
namespace {

void Append32(std::vector<uint8_t> &out, uint32_t value) {
  uint8_t bytes[4];
  Put32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

} // namespace

SuperEntry AppendStandardIndex(const std::vector<IndexedChunk> &chunks,
                               uint32_t stream, uint32_t chunkId,
                               uint32_t sampleSize, uint64_t segmentBase,
                               uint64_t chunkOffset,
                               std::vector<uint8_t> &out) {
  uint32_t n = 0;
  uint32_t total = 0;
  for (const IndexedChunk &indexed : chunks) {
    if (writer::IsChunkOfStream(indexed.chunk.id, stream)) {
      ++n;
      total += indexed.chunk.size & ~writer::kNotKeyFrame;
    }
  }
  if (n == 0) {
    return {};
  }
  const auto bytes = static_cast<uint32_t>(writer::StandardIndexChunkBytes(n));
  const size_t start = out.size();
  out.resize(start + bytes, 0);
  uint8_t *at = out.data() + start;
  writer::PutStandardIndexHeader(at, stream, n, chunkId, segmentBase);
  uint8_t *entry = at + writer::kStandardIndexHeaderBytes;
  for (const IndexedChunk &indexed : chunks) {
    if (writer::IsChunkOfStream(indexed.chunk.id, stream)) {
      writer::PutStandardIndexEntry(
          entry, static_cast<uint32_t>(indexed.chunk.offset - segmentBase),
          indexed.chunk.size, indexed.flags);
      entry += writer::kStandardIndexEntryBytes;
    }
  }
  return {chunkOffset, bytes, sampleSize != 0 ? total / sampleSize : n};
}

void AppendLegacyIndex(const std::vector<IndexedChunk> &chunks,
                       uint64_t moviOffset, uint64_t recOffset,
                       uint32_t recSize, std::vector<uint8_t> &out) {
  const uint64_t base = moviOffset + 8;
  const uint32_t entries =
      static_cast<uint32_t>(chunks.size()) + (recSize != 0 ? 1 : 0);
  Append32(out, riff::FourCC("idx1"));
  Append32(out, 16 * entries);
  if (recSize != 0) {
    Append32(out, riff::FourCC("rec "));
    Append32(out, AVIIF_LIST);
    Append32(out, static_cast<uint32_t>(recOffset - base));
    Append32(out, recSize);
  }
  for (const IndexedChunk &indexed : chunks) {
    Append32(out, indexed.chunk.id);
    Append32(out, indexed.flags);
    Append32(out, static_cast<uint32_t>(indexed.chunk.offset - base));
    Append32(out, indexed.chunk.size);
  }
}

} // namespace sandrel::repair
