// 'strh': a stream header, the first 56 bytes of AVIStreamHeader's fields
// with rcFrame as the four 16-bit values left, top, right, bottom that the
// file holds (the in-memory record keeps them as 32-bit values).
#pragma once

#include <cstdint>
#include <span>

#include "SandrelAviRecords.h"

namespace sandrel::format {

/// The streams a file holds at most: one 'strl' list each.
inline constexpr uint32_t kMaxStreamCount = 16;

inline constexpr uint32_t kStreamHeaderBytes = 56;

// Offsets of the fields that the repair reads from a header on disk.
inline constexpr uint32_t kStreamHandlerOffset = 4;
inline constexpr uint32_t kStreamScaleOffset = 20;
inline constexpr uint32_t kStreamRateOffset = 24;
inline constexpr uint32_t kStreamLengthOffset = 32;
inline constexpr uint32_t kStreamBufferSizeOffset = 36;
inline constexpr uint32_t kStreamSampleSizeOffset = 44;
inline constexpr uint32_t kStreamFrameOffset = 48;

/// Writes the header; an rcFrame value outside 16 bits is clamped to
/// them. False when out is shorter than kStreamHeaderBytes.
bool EncodeStreamHeader(const AVIStreamHeader &header, std::span<uint8_t> out);
/// Reads a header, rcFrame sign-extended; false when bytes is shorter than
/// kStreamHeaderBytes.
bool DecodeStreamHeader(std::span<const uint8_t> bytes,
                        AVIStreamHeader &header);

} // namespace sandrel::format
