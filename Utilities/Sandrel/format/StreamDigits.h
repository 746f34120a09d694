// The stream number in chunk ids: two hexadecimal digits, high digit first,
// '0' to '9' and 'A' to 'F', in the first two bytes of a data chunk's id
// ("00dc", "01wb") and of a standard index chunk's ("00ix").
#pragma once

#include <cstdint>

namespace sandrel::format {

/// The two-character code of audio chunks.
inline constexpr uint16_t kWaveCode = 0x6277; // "wb"
/// The code of standard index chunks.
inline constexpr uint16_t kIndexCode = 0x7869; // "ix"
/// The code a data chunk gets when the caller's is no printable pair.
inline constexpr uint16_t kUnprintableCode = 0x7878; // "xx"

/// The stream number as two digits in the two low bytes of a FOURCC.
constexpr uint32_t StreamDigits(uint32_t stream) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  return static_cast<uint32_t>(
             static_cast<uint8_t>(kHexDigits[(stream >> 4) & 0xF])) |
         static_cast<uint32_t>(static_cast<uint8_t>(kHexDigits[stream & 0xF]))
             << 8;
}

/// The value of one digit byte, or -1 when it is none.
constexpr int DigitValue(uint32_t c) {
  return c >= '0' && c <= '9'   ? static_cast<int>(c - '0')
         : c >= 'A' && c <= 'F' ? static_cast<int>(c - 'A' + 10)
                                : -1;
}

/// The stream number that the first two bytes of a chunk id carry (the
/// inverse of StreamDigits), or -1 when they are not two digits, as in
/// "rec ".
constexpr int StreamOfChunkId(uint32_t ckid) {
  const int high = DigitValue(ckid & 0xFF);
  const int low = DigitValue((ckid >> 8) & 0xFF);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

/// Whether a chunk id belongs to stream, under whatever code.
constexpr bool IsChunkOfStream(uint32_t ckid, uint32_t stream) {
  return StreamOfChunkId(ckid) == static_cast<int>(stream);
}

/// The two-character code of a chunk id (its last two bytes).
constexpr uint16_t CodeOfChunkId(uint32_t ckid) {
  return static_cast<uint16_t>(ckid >> 16);
}

/// Id of a data chunk: the stream's digits and the two-character code, or
/// "xx" for a code whose second character is below 0x20.
constexpr uint32_t DataChunkId(uint32_t stream, uint16_t twoCC) {
  const uint32_t code = twoCC < 0x2000 ? kUnprintableCode : twoCC;
  return StreamDigits(stream) | code << 16;
}

/// Id of a standard index chunk: the stream's digits followed by "ix".
constexpr uint32_t StandardIndexChunkId(uint32_t stream) {
  return StreamDigits(stream) | uint32_t{kIndexCode} << 16;
}

/// Whether a chunk id ends in "ix", as a standard index chunk's does.
constexpr bool HasIndexCode(uint32_t ckid) {
  return CodeOfChunkId(ckid) == kIndexCode;
}

} // namespace sandrel::format
