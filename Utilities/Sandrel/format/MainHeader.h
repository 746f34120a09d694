// 'avih': the main AVI header, 56 bytes of ten 32-bit fields and four
// reserved ones, written as MainAVIHeader lays them out.
#pragma once

#include <cstdint>
#include <span>

#include "SandrelAviRecords.h"

namespace sandrel::format {

inline constexpr uint32_t kMainHeaderBytes = 56;
static_assert(sizeof(MainAVIHeader) == kMainHeaderBytes);

/// False when out is shorter than kMainHeaderBytes.
bool EncodeMainHeader(const MainAVIHeader &header, std::span<uint8_t> out);
/// False when bytes is shorter than kMainHeaderBytes.
bool DecodeMainHeader(std::span<const uint8_t> bytes, MainAVIHeader &header);

} // namespace sandrel::format
