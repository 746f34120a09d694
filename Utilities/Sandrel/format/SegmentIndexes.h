// The indexes that close a segment, assembled from the segment's entries
// as the writer keeps them in its table (AVIINDEXENTRY: the chunk id, the
// flags the chunk was written with, its header's offset from the
// segment's start, its length): one standard index chunk for every stream
// with chunks in the segment, in a file of several segments, and 'idx1'
// behind the first segment. Close and the repair both assemble them here,
// so that the indexes a repair writes or checks are those Close writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Sandrel.h"
#include "LegacyIndex.h"
#include "StandardIndex.h"

namespace sandrel::format {

/// What a stream's entries in a segment add up to.
struct StreamEntries {
  uint32_t count = 0;
  /// The chunks' lengths without the key-frame bit, added in 32 bits.
  uint32_t bytes = 0;
};

/// Adds every entry of entries to the stream its chunk id names, for the
/// streams that streams has a place for; entries of other streams and of
/// 'rec ' lists count nowhere.
void CountStreamEntries(std::span<const AVIINDEXENTRY> entries,
                        std::span<StreamEntries> streams);

/// The super-index entry of a stream's standard index chunk that lies at
/// offset: its size, and its duration in chunks or, for a stream with a
/// sample size, in samples.
SandrelSuperIndexEntry StandardIndexSuperEntry(uint64_t offset,
                                               const StreamEntries &stream,
                                               uint32_t sampleSize);

/// Encodes the standard index entries of stream's chunks into out, from
/// entries[cursor] on, as many as out holds; cursor moves behind the last
/// entry taken. Returns how many were encoded.
uint32_t EncodeStandardIndexEntries(std::span<const AVIINDEXENTRY> entries,
                                    uint32_t stream, size_t &cursor,
                                    std::span<uint8_t> out);

/// Encodes stream's whole standard index chunk into out (its first
/// StandardIndexChunkBytes(tally.count) bytes): the header naming chunkId
/// with offsets from segmentBase, the entries, the zero filler. False when
/// out is shorter or the entries are fewer than tally counts.
bool EncodeStandardIndexChunk(std::span<const AVIINDEXENTRY> entries,
                              uint32_t stream, const StreamEntries &tally,
                              uint32_t chunkId, uint64_t segmentBase,
                              std::span<uint8_t> out);

/// What an entry's offset from the segment's start exceeds its offset in
/// 'idx1' by, in a first segment whose 'movi' list's header lies at
/// moviOffset.
constexpr uint32_t LegacyIndexShift(uint64_t moviOffset, uint64_t segmentBase) {
  return static_cast<uint32_t>(moviOffset - segmentBase) + kLegacyOffsetBase;
}

/// Encodes 'idx1' for entries into out (its first
/// LegacyIndexChunkBytes(entries.size()) bytes), every offset lowered by
/// shift. False when out is shorter.
bool EncodeLegacyIndex(std::span<const AVIINDEXENTRY> entries, uint32_t shift,
                       std::span<uint8_t> out);

} // namespace sandrel::format
