/*
 * Turns a segment's entry table into the bytes of its closing indexes. CountStreamEntries runs
 * first: its per-stream tallies size each standard index chunk and supply the super-index
 * durations. EncodeStandardIndexChunk then walks the same table again, picking out one stream,
 * while EncodeLegacyIndex takes every entry in table order. Nothing is kept between calls; the
 * caller holds the tallies, the cursor and the output buffers.
 */
#include "SegmentIndexes.h"

#include <algorithm>

#include "StreamDigits.h"

namespace sandrel::format {

void CountStreamEntries(std::span<const AVIINDEXENTRY> entries,
                        std::span<StreamEntries> streams) {
  // Totals are added to what streams already holds, so the caller starts them at zero.
  for (const AVIINDEXENTRY &entry : entries) {
    const int stream = StreamOfChunkId(entry.ckid);
    if (stream >= 0 && static_cast<size_t>(stream) < streams.size()) {
      ++streams[stream].count;
      streams[stream].bytes += entry.dwChunkLength & ~kNotKeyFrame;
    }
  }
}

SandrelSuperIndexEntry StandardIndexSuperEntry(uint64_t offset,
                                               const StreamEntries &stream,
                                               uint32_t sampleSize) {
  SandrelSuperIndexEntry entry{};
  entry.qwOffset = offset;
  entry.dwSize = static_cast<uint32_t>(StandardIndexChunkBytes(stream.count));
  // The division drops a partial sample: 1003 bytes with a sample size of 4 give 250.
  entry.dwDuration =
      sampleSize != 0 ? stream.bytes / sampleSize : stream.count;
  return entry;
}

uint32_t EncodeStandardIndexEntries(std::span<const AVIINDEXENTRY> entries,
                                    uint32_t stream, size_t &cursor,
                                    std::span<uint8_t> out) {
  const size_t room = out.size() / kStandardIndexEntryBytes;
  uint32_t filled = 0;
  // Stops as soon as out is full, so a caller with a small buffer can go on from cursor; a result
  // below the room means the table is exhausted.
  for (; cursor < entries.size() && filled < room; ++cursor) {
    const AVIINDEXENTRY &entry = entries[cursor];
    if (!IsChunkOfStream(entry.ckid, stream)) {
      continue;
    }
    EncodeStandardIndexEntry(
        StandardIndexEntryOf(entry.dwChunkOffset, entry.dwChunkLength,
                             entry.dwFlags),
        out.subspan(size_t{kStandardIndexEntryBytes} * filled));
    ++filled;
  }
  return filled;
}

bool EncodeStandardIndexChunk(std::span<const AVIINDEXENTRY> entries,
                              uint32_t stream, const StreamEntries &tally,
                              uint32_t chunkId, uint64_t segmentBase,
                              std::span<uint8_t> out) {
  const uint64_t bytes = StandardIndexChunkBytes(tally.count);
  if (out.size() < bytes) {
    return false;
  }
  EncodeStandardIndexHeader(
      WritersStandardIndexHeader(stream, tally.count, chunkId, segmentBase),
      out);
  // Cut to exactly tally.count entries, so the filler's place is fixed and a short table shows as
  // a smaller return value.
  const std::span<uint8_t> body = out.subspan(
      kStandardIndexHeaderBytes,
      size_t{kStandardIndexEntryBytes} * tally.count);
  size_t cursor = 0;
  if (EncodeStandardIndexEntries(entries, stream, cursor, body) !=
      tally.count) {
    return false;
  }
  const auto filler =
      out.subspan(kStandardIndexHeaderBytes + body.size(),
                  kStandardIndexFillerBytes);
  std::fill(filler.begin(), filler.end(), uint8_t{0});
  return true;
}

bool EncodeLegacyIndex(std::span<const AVIINDEXENTRY> entries, uint32_t shift,
                       std::span<uint8_t> out) {
  if (out.size() < LegacyIndexChunkBytes(entries.size())) {
    return false;
  }
  EncodeLegacyIndexHeader(static_cast<uint32_t>(entries.size()), out);
  std::span<uint8_t> at = out.subspan(kChunkHeaderBytes);
  // Each entry is a copy, so lowering its offset leaves the caller's table counting from the
  // segment's start.
  for (AVIINDEXENTRY entry : entries) {
    entry.dwChunkOffset -= shift;
    EncodeLegacyEntry(entry, at);
    at = at.subspan(kLegacyEntryBytes);
  }
  return true;
}

} // namespace sandrel::format
