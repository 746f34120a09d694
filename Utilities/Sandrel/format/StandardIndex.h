// The standard index chunk ('##ix', an index of chunks) that closes every
// stream's part of a segment in a file of several segments: a 32-byte
// header, one 8-byte entry per data chunk of the stream, and a fixed zero
// filler.
#pragma once

#include <cstdint>
#include <span>

#include "ChunkIds.h"
#include "Flags.h"
#include "StreamDigits.h"

namespace sandrel::format {

inline constexpr uint32_t kStandardIndexHeaderBytes = 32;
inline constexpr uint32_t kStandardIndexEntryBytes = 8;
inline constexpr uint32_t kStandardIndexFillerBytes = 16360;
/// The chunk's bytes besides its entries: header and filler.
inline constexpr uint32_t kStandardIndexFixedBytes =
    kStandardIndexHeaderBytes + kStandardIndexFillerBytes;
/// wLongsPerEntry and bIndexType of an index of chunks.
inline constexpr uint16_t kStandardIndexLongsPerEntry = 2;
inline constexpr uint8_t kIndexOfChunks = 1;

/// What the budget sets aside for a stream's standard index room, once for
/// every kChunksPerReserve chunks of the stream.
inline constexpr uint32_t kStandardIndexAllowance = 16384;
inline constexpr int32_t kChunksPerReserve = 1983;

/// The whole chunk, header included, for entries entries (may exceed 32
/// bits for absurd counts, which callers refuse).
constexpr uint64_t StandardIndexChunkBytes(uint64_t entries) {
  return kStandardIndexEntryBytes * entries + kStandardIndexFixedBytes;
}

/// The entries that a chunk of chunkBytes (header included) holds, 0 for
/// one shorter than the fixed part.
constexpr uint32_t StandardIndexEntriesIn(uint32_t chunkBytes) {
  return chunkBytes > kStandardIndexFixedBytes
             ? (chunkBytes - kStandardIndexFixedBytes) /
                   kStandardIndexEntryBytes
             : 0;
}

/// The header's fields, chunk header included.
struct StandardIndexHeader {
  uint32_t id = 0;   ///< the stream's digits and "ix"
  uint32_t size = 0; ///< cb: the chunk's bytes behind these 8
  uint16_t longsPerEntry = kStandardIndexLongsPerEntry;
  uint8_t subType = 0;
  uint8_t type = kIndexOfChunks;
  uint32_t entriesInUse = 0;
  uint32_t chunkId = 0;    ///< dwChunkId: the data chunks' id
  uint64_t baseOffset = 0; ///< qwBaseOffset: the entries count from here
  bool operator==(const StandardIndexHeader &) const = default;
};

/// The header the writer gives stream's chunk of entries entries naming
/// chunkId, offsets counted from base.
StandardIndexHeader WritersStandardIndexHeader(uint32_t stream,
                                               uint32_t entries,
                                               uint32_t chunkId, uint64_t base);

/// Whether header is that of an index of chunks with two longs per entry.
bool IsIndexOfChunks(const StandardIndexHeader &header);
/// Whether header is laid out as the writer lays out its own: an index of
/// chunks, a stream's "##ix" id and the size its entry count gives.
bool IsWritersStandardIndex(const StandardIndexHeader &header);

/// Writes the 32 header bytes (dwReserved3 zero); false when out is shorter.
bool EncodeStandardIndexHeader(const StandardIndexHeader &header,
                               std::span<uint8_t> out);
/// Reads the 32 header bytes; false when bytes is shorter.
bool DecodeStandardIndexHeader(std::span<const uint8_t> bytes,
                               StandardIndexHeader &header);

/// One entry: where the chunk's data lies from the base and its size, bit
/// 31 set when the chunk is not a key frame.
struct StandardIndexEntry {
  uint32_t offset = 0;
  uint32_t size = 0;
  bool operator==(const StandardIndexEntry &) const = default;
  uint32_t DataSize() const { return size & ~kNotKeyFrame; }
  bool IsKeyFrame() const { return (size & kNotKeyFrame) == 0; }
  /// The flags an 'idx1' entry gives the chunk as far as this entry tells.
  uint32_t KeyFrameFlags() const { return IsKeyFrame() ? kKeyFrame : 0u; }
};

/// The entry of a chunk whose header lies headerFromBase past the base,
/// of size bytes, written with flags.
constexpr StandardIndexEntry
StandardIndexEntryOf(uint32_t headerFromBase, uint32_t size, uint32_t flags) {
  const uint32_t plain = size & ~kNotKeyFrame;
  return {headerFromBase + 8,
          (flags & kKeyFrame) != 0 ? plain : plain | kNotKeyFrame};
}

bool EncodeStandardIndexEntry(const StandardIndexEntry &entry,
                              std::span<uint8_t> out);
bool DecodeStandardIndexEntry(std::span<const uint8_t> bytes,
                              StandardIndexEntry &entry);

} // namespace sandrel::format
