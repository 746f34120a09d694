#include "ClosingIndexes.h"

#include "../riff/FourCC.h"
#include "LittleEndian.h"

namespace sandrel::repair {
namespace {

constexpr uint32_t kNotKeyFrame = 0x80000000u;
constexpr uint32_t kStandardIndexHeader = 32;
constexpr uint32_t kStandardIndexFiller = 16360;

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
    if (indexed.chunk.id == chunkId) {
      ++n;
      total += indexed.chunk.size & ~kNotKeyFrame;
    }
  }
  if (n == 0) {
    return {};
  }
  const uint32_t bytes = 8 * n + kStandardIndexHeader + kStandardIndexFiller;
  const size_t start = out.size();
  out.resize(start + bytes, 0);
  uint8_t *at = out.data() + start;
  Put32(at, writer::StandardIndexChunkId(stream));
  Put32(at + 4, bytes - 8);
  Put16(at + 8, 2); // wLongsPerEntry
  at[10] = 0;       // bIndexSubType
  at[11] = 1;       // bIndexType: AVI_INDEX_OF_CHUNKS
  Put32(at + 12, n);
  Put32(at + 16, chunkId);
  Put64(at + 20, segmentBase);
  uint8_t *entry = at + kStandardIndexHeader;
  for (const IndexedChunk &indexed : chunks) {
    if (indexed.chunk.id != chunkId) {
      continue;
    }
    const uint32_t size = indexed.chunk.size & ~kNotKeyFrame;
    Put32(entry, static_cast<uint32_t>(indexed.chunk.offset - segmentBase) + 8);
    Put32(entry + 4,
          (indexed.flags & AVIIF_KEYFRAME) != 0 ? size : size | kNotKeyFrame);
    entry += 8;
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
