// LIST 'odml' with its 'dmlh' chunk, the extended header of a file of
// several segments: the file's total frame count, then zero bytes.
#pragma once

#include <cstdint>
#include <span>

#include "ChunkIds.h"

namespace sandrel::format {

inline constexpr uint32_t kDmlhBytes = 248;
/// The whole list: its header, the chunk header and the data.
inline constexpr uint32_t kOdmlListBytes =
    kListHeaderBytes + kChunkHeaderBytes + kDmlhBytes;

/// Writes the 248 bytes of 'dmlh' data; false when out is shorter.
bool EncodeOdmlHeader(uint32_t totalFrames, std::span<uint8_t> out);
/// Reads the total frame count; false when bytes is shorter than 248.
bool DecodeOdmlHeader(std::span<const uint8_t> bytes, uint32_t &totalFrames);

} // namespace sandrel::format
