// 'avih': the main AVI header, 56 bytes of ten 32-bit fields and four
// reserved ones, written as MainAVIHeader lays them out.
#pragma once

#include <cstdint>
#include <span>

#include "ChunkIds.h"
#include "SandrelAviRecords.h"

namespace sandrel::format {

inline constexpr uint32_t kMainHeaderBytes = 56;
static_assert(sizeof(MainAVIHeader) == kMainHeaderBytes);

// Where the header region's first records lie: LIST 'hdrl' right behind the
// first RIFF's header, 'avih' first in it, the 'strl' lists behind that.
inline constexpr uint32_t kHeaderListOffset = kListHeaderBytes;
inline constexpr uint32_t kMainHeaderChunkOffset =
    kHeaderListOffset + kListHeaderBytes;
inline constexpr uint32_t kMainHeaderOffset =
    kMainHeaderChunkOffset + kChunkHeaderBytes;
inline constexpr uint32_t kStreamListsOffset =
    kMainHeaderOffset + kMainHeaderBytes;

/// False when out is shorter than kMainHeaderBytes.
bool EncodeMainHeader(const MainAVIHeader &header, std::span<uint8_t> out);
/// False when bytes is shorter than kMainHeaderBytes.
bool DecodeMainHeader(std::span<const uint8_t> bytes, MainAVIHeader &header);

} // namespace sandrel::format
