/*
 * Works out where each index of a closed segment must lie from the chunks alone, reads those
 * places, and compares them with freshly built indexes. The chunk list supplies ids, offsets and
 * sizes; only the flags come from the disk, first from 'idx1' and then from the standard indexes.
 * Nothing is written to the file here: each difference becomes an entry in segment.repairs,
 * trimmed to the bytes that differ. The segment's results are replaced only once the layout fits
 * and every chunk's flags are known.
 */
#include "SegmentIndexCheck.h"

#include <algorithm>
#include <new>
#include <vector>

#include "../format/LegacyIndex.h"
#include "../format/StandardIndex.h"
#include "ClosingIndexes.h"
#include "LittleEndian.h"

namespace sandrel::repair {
namespace {

using format::kLegacyEntryBytes;
using format::kStandardIndexEntryBytes;
using format::kStandardIndexHeaderBytes;

// The bits of a standard index entry's size that share its byte with the
// key-frame flag.
constexpr uint32_t kFlagByteSizeBits = 0x7F000000u;

// An empty piece succeeds without touching the file.
bool ReadPiece(platform::File &file, uint64_t offset, size_t length,
               std::vector<uint8_t> &out) {
  out.resize(length);
  return length == 0 || file.Read(offset, out.data(), length);
}

// Adds the write that turns the first length bytes of disk into expected,
// when they differ.
void PutRight(uint64_t offset, const uint8_t *expected, const uint8_t *disk,
              size_t length, Segment &segment) {
  // With expected 01 02 03 04 and disk 01 FF 03 04, first stops at 1 and last at 2, so one byte,
  // 02, is queued for offset + 1.
  size_t first = 0;
  while (first < length && expected[first] == disk[first]) {
    ++first;
  }
  if (first == length) {
    return;
  }
  size_t last = length;
  // Needs no lower bound: the byte at first differs, so the loop stops at first + 1 at the latest.
  while (expected[last - 1] == disk[last - 1]) {
    --last;
  }
  segment.repairs.emplace_back(
      offset + first, std::vector<uint8_t>(expected + first, expected + last));
}

void PutRight32(uint64_t offset, uint32_t expected, uint32_t disk,
                Segment &segment) {
  uint8_t want[4];
  uint8_t have[4];
  Put32(want, expected);
  Put32(have, disk);
  PutRight(offset, want, have, 4, segment);
}

// Both vectors run parallel to segment.chunks. known is kept apart because 0 is a valid flag
// value.
struct Flags {
  std::vector<uint32_t> value;
  std::vector<bool> known;
};

// Flags from 'idx1', whose entries follow the 'rec ' list's (when there is
// one) in chunk order.
void LegacyFlags(const std::vector<uint8_t> &idx1, const Segment &segment,
                 bool rec, Flags &flags) {
  // 'idx1' offsets count from the list's "movi" type, 8 bytes behind the list's start.
  const uint64_t base = segment.movi + 8;
  for (size_t j = 0; j < segment.chunks.size(); ++j) {
    const DataChunk &chunk = segment.chunks[j];
    AVIINDEXENTRY entry{};
    format::DecodeLegacyEntry(
        std::span(idx1).subspan(format::kChunkHeaderBytes +
                                kLegacyEntryBytes * (j + rec)),
        entry);
    const int agree = (entry.ckid == chunk.id ? 1 : 0) +
                      (entry.dwChunkOffset == chunk.offset - base ? 1 : 0) +
                      (entry.dwChunkLength == chunk.size ? 1 : 0);
    // One damaged field out of three is tolerated, so a single bad id, offset or size does not
    // cost the chunk its flags.
    if (agree >= 2) {
      flags.value[j] = entry.dwFlags;
      flags.known[j] = true;
    }
  }
}

// Flags from stream's standard index chunk, whose entries are the stream's
// chunks in order. Where 'idx1' gave them, both must agree.
bool StandardFlags(const std::vector<uint8_t> &index, const Segment &segment,
                   uint32_t stream, bool legacy, Flags &flags) {
  size_t k = 0;
  for (size_t j = 0; j < segment.chunks.size(); ++j) {
    const DataChunk &chunk = segment.chunks[j];
    if (chunk.stream != stream) {
      continue;
    }
    format::StandardIndexEntry entry;
    // k counts this stream's chunks only and moves on even when the entry is then rejected, which
    // keeps later entries paired with their chunks.
    format::DecodeStandardIndexEntry(
        std::span(index).subspan(kStandardIndexHeaderBytes +
                                 kStandardIndexEntryBytes * k++),
        entry);
    // Entries point at the data, 8 bytes behind the chunk header: in a segment at 0, a chunk at
    // 2048 has offset 2056.
    const bool offsetAgrees = entry.offset == chunk.offset + 8 - segment.offset;
    // When the offset agrees, damage in the size's lower bytes is accepted: 0x00012300 still
    // passes for a chunk of 0x00012345, because the byte that carries the flag is intact.
    const bool trusted = entry.DataSize() == chunk.size ||
                         (offsetAgrees && (entry.size & kFlagByteSizeBits) ==
                                              (chunk.size & kFlagByteSizeBits));
    if (!trusted) {
      continue;
    }
    const uint32_t key = entry.KeyFrameFlags();
    if (!legacy) {
      flags.value[j] = key;
      flags.known[j] = true;
    } else if (flags.known[j] && (flags.value[j] & format::kKeyFrame) != key) {
      // Only the key-frame bit is compared, since 'idx1' flags can hold more than that; value[j]
      // stays as 'idx1' gave it.
      return false;
    }
  }
  return true;
}

IndexCheck Check(platform::File &file, const SegmentIndexLayout &layout,
                 uint64_t riffEnd, Segment &segment) {
  const std::vector<DataChunk> &chunks = segment.chunks;
  // The scan empties the chunk lists of older segments, and a partial list would give a wrong
  // layout.
  if (chunks.size() != segment.chunkCount) {
    return IndexCheck::Damaged;
  }
  std::array<uint32_t, format::kMaxStreamCount> counts{};
  for (const DataChunk &chunk : chunks) {
    ++counts[chunk.stream];
  }
  // Where closing the segment puts its pieces.
  uint64_t at = segment.dataEnd;
  // Index chunks follow the data in stream order, and a stream without chunks has none.
  std::array<uint64_t, format::kMaxStreamCount> indexAt{};
  for (size_t i = 0; i < layout.streams && layout.standardIndexes; ++i) {
    if (counts[i] != 0) {
      indexAt[i] = at;
      at += format::StandardIndexChunkBytes(counts[i]);
    }
  }
  // The standard indexes count as part of the 'movi' list; 'idx1' lies behind it.
  const uint64_t moviEnd = at;
  const bool rec = segment.hasRecList;
  const uint64_t legacyAt = at;
  if (layout.legacyIndex) {
    at +=
        format::LegacyIndexChunkBytes(uint64_t{chunks.size()} + (rec ? 1 : 0));
  }
  // The offsets above are computed, not searched for, so they hold only if they end exactly at
  // riffEnd. That also settles the RIFF's own size, from which the caller derives riffEnd.
  if (at != riffEnd) {
    return IndexCheck::Damaged;
  }

  Flags flags{std::vector<uint32_t>(chunks.size(), 0),
              std::vector<bool>(chunks.size(), false)};
  std::vector<uint8_t> legacy;
  if (layout.legacyIndex) {
    if (!ReadPiece(file, legacyAt, static_cast<size_t>(riffEnd - legacyAt),
                   legacy)) {
      return IndexCheck::IoError;
    }
    // Must run before StandardFlags, which checks its entries against the flags found here.
    LegacyFlags(legacy, segment, rec, flags);
  }
  std::array<std::vector<uint8_t>, format::kMaxStreamCount> standard;
  for (uint32_t i = 0; i < layout.streams && layout.standardIndexes; ++i) {
    if (counts[i] == 0) {
      continue;
    }
    const size_t used = kStandardIndexHeaderBytes +
                        kStandardIndexEntryBytes * size_t{counts[i]};
    if (!ReadPiece(file, indexAt[i], used, standard[i])) {
      return IndexCheck::IoError;
    }
    if (!StandardFlags(standard[i], segment, i, layout.legacyIndex, flags)) {
      return IndexCheck::Damaged;
    }
  }
  if (std::find(flags.known.begin(), flags.known.end(), false) !=
      flags.known.end()) {
    return IndexCheck::Damaged; // a chunk whose flags no index still gives
  }

  // What closing the segment writes, compared with what the disk holds.
  std::vector<IndexedChunk> indexed;
  indexed.reserve(chunks.size());
  for (size_t j = 0; j < chunks.size(); ++j) {
    indexed.push_back({chunks[j], flags.value[j]});
  }
  segment.repairs.clear();
  segment.indexChunks.clear();
  std::vector<uint8_t> expected;
  for (uint32_t i = 0; i < layout.streams && layout.standardIndexes; ++i) {
    if (counts[i] == 0) {
      continue;
    }
    expected.clear();
    const SuperEntry entry = AppendStandardIndex(
        indexed, i, layout.chunkIds[i], layout.sampleSizes[i], segment.offset,
        indexAt[i], expected);
    // Compares as many bytes as were read, so the rebuilt index must be at least that long.
    PutRight(indexAt[i], expected.data(), standard[i].data(),
             standard[i].size(), segment);
    IndexChunkOnDisk chunk;
    chunk.stream = i;
    chunk.offset = indexAt[i];
    chunk.bytes = entry.size;
    chunk.chunkId = layout.chunkIds[i];
    segment.indexChunks.push_back(std::move(chunk));
  }
  // The 'rec ' list ends with the data, before any index: a list at 2060 with data up to 4108 has
  // size 2040.
  const uint32_t recSize =
      rec ? static_cast<uint32_t>(segment.dataEnd - segment.recList - 8) : 0;
  if (layout.legacyIndex) {
    expected.clear();
    AppendLegacyIndex(indexed, segment.movi, segment.recList, recSize,
                      expected);
    PutRight(legacyAt, expected.data(), legacy.data(), legacy.size(), segment);
  }
  if (rec) {
    uint8_t size[4];
    if (!file.Read(segment.recList + 4, size, sizeof size)) {
      return IndexCheck::IoError;
    }
    PutRight32(segment.recList + 4, recSize, Get32(size), segment);
  }
  PutRight32(segment.movi + 4,
             static_cast<uint32_t>(moviEnd - segment.movi - 8),
             segment.moviSize, segment);
  // Cleared first because emplace keeps an existing key, and flags the scan read earlier would
  // otherwise win. Keys are the chunks' header offsets.
  segment.knownFlags.clear();
  for (size_t j = 0; j < chunks.size(); ++j) {
    segment.knownFlags.emplace(chunks[j].offset, flags.value[j]);
  }
  return segment.repairs.empty() ? IndexCheck::Sound : IndexCheck::Rebuilt;
}

} // namespace

IndexCheck CheckSegmentIndexes(platform::File &file,
                               const SegmentIndexLayout &layout,
                               uint64_t riffEnd, Segment &segment) {
  try {
    return Check(file, layout, riffEnd, segment);
  } catch (const std::bad_alloc &) {
    // Running out of memory is reported like a failed read, which makes the scan fail instead of
    // judging the segment damaged.
    return IndexCheck::IoError;
  }
}

} // namespace sandrel::repair
