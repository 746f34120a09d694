// 'indx': a stream's super index in its 'strl' list, an index of indexes
// whose 16-byte entries (qwOffset, dwSize, dwDuration) point at the
// stream's standard index chunks.
#pragma once

#include <cstdint>
#include <span>

#include "ChunkIds.h"
#include "Sandrel.h"

namespace sandrel::format {

/// The fields before the entries.
inline constexpr uint32_t kSuperIndexHeaderBytes = 24;
inline constexpr uint32_t kSuperIndexEntryBytes = 16;
static_assert(sizeof(SandrelSuperIndexEntry) == kSuperIndexEntryBytes);
inline constexpr uint16_t kSuperIndexLongsPerEntry = 4;
inline constexpr uint8_t kIndexOfIndexes = 0;

/// The 'indx' chunk's data (without its 8-byte header) for entries entries.
constexpr uint64_t SuperIndexDataBytes(uint64_t entries) {
  return kSuperIndexHeaderBytes + kSuperIndexEntryBytes * entries;
}

struct SuperIndexHeader {
  uint16_t longsPerEntry = kSuperIndexLongsPerEntry;
  uint8_t subType = 0;
  uint8_t type = kIndexOfIndexes;
  uint32_t entriesInUse = 0;
  uint32_t chunkId = 0; ///< dwChunkId: the stream's data chunks' id
  bool operator==(const SuperIndexHeader &) const = default;
};

/// Whether header is laid out as the writer lays out its own.
bool IsWritersSuperIndex(const SuperIndexHeader &header);

/// Writes the 24 bytes before the entries (dwReserved zero); false when
/// out is shorter.
bool EncodeSuperIndexHeader(const SuperIndexHeader &header,
                            std::span<uint8_t> out);
bool DecodeSuperIndexHeader(std::span<const uint8_t> bytes,
                            SuperIndexHeader &header);

bool EncodeSuperIndexEntry(const SandrelSuperIndexEntry &entry,
                           std::span<uint8_t> out);
bool DecodeSuperIndexEntry(std::span<const uint8_t> bytes,
                           SandrelSuperIndexEntry &entry);

} // namespace sandrel::format
