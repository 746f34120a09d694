// The AVI 1.0 index 'idx1' behind the first segment's 'movi' list: one
// 16-byte entry (ckid, dwFlags, dwChunkOffset, dwChunkLength) per data
// chunk and 'rec ' list, offsets counted from the "movi" bytes.
#pragma once

#include <cstdint>
#include <span>

#include "ChunkIds.h"
#include "SandrelAviRecords.h"

namespace sandrel::format {

inline constexpr uint32_t kLegacyEntryBytes = 16;
static_assert(sizeof(AVIINDEXENTRY) == kLegacyEntryBytes);

/// The 'idx1' chunk, header included, for entries entries.
constexpr uint64_t LegacyIndexChunkBytes(uint64_t entries) {
  return kChunkHeaderBytes + kLegacyEntryBytes * entries;
}

/// 'idx1' offsets count from the 'movi' list's type, this far into the
/// list's header.
inline constexpr uint32_t kLegacyOffsetBase = kChunkHeaderBytes;

/// The offset that an 'idx1' entry gives a chunk whose header lies at
/// chunkOffset in the file, in a 'movi' list whose header lies at
/// moviOffset.
constexpr uint32_t LegacyOffset(uint64_t chunkOffset, uint64_t moviOffset) {
  return static_cast<uint32_t>(chunkOffset - (moviOffset + kLegacyOffsetBase));
}

/// The chunk header "idx1", size for entries entries; false when out is
/// shorter than 8 bytes.
bool EncodeLegacyIndexHeader(uint32_t entries, std::span<uint8_t> out);

bool EncodeLegacyEntry(const AVIINDEXENTRY &entry, std::span<uint8_t> out);
/// Reads one entry; false when bytes is shorter than 16.
bool DecodeLegacyEntry(std::span<const uint8_t> bytes, AVIINDEXENTRY &entry);

} // namespace sandrel::format
