#include "VideoBitstream.h"

#include <algorithm>
#include <optional>

namespace sandrel::repair {
namespace {

constexpr size_t kNone = SIZE_MAX;

// The position just behind the next start code (00 00 01) that begins at
// or after from, or kNone.
size_t BehindStartCode(std::span<const uint8_t> bytes, size_t from) {
  for (size_t i = from; i + 3 <= bytes.size(); ++i) {
    if (bytes[i + 2] > 1) {
      i += 2; // no start code begins at i, i + 1 or i + 2
      continue;
    }
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      return i + 3;
    }
  }
  return kNone;
}

// What one NAL unit tells (its bytes from the header on, headerSize of them
// at least, up to its end or the end of the bytes given): the frame's kind,
// or nothing when the next unit must decide.
using NalUnitKind = std::optional<FrameKind> (*)(std::span<const uint8_t>);

// NAL units that follow start codes. The data must begin with one (after
// any number of zero bytes).
std::optional<FrameKind> StartCodeUnits(const FrameStart &frame,
                                        size_t headerSize, NalUnitKind kind) {
  const std::span<const uint8_t> bytes = frame.bytes;
  size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) {
    ++zeros;
  }
  if (zeros < 2 || zeros == bytes.size() || bytes[zeros] != 1) {
    return std::nullopt;
  }
  for (size_t at = zeros + 1; at != kNone && at + headerSize <= bytes.size();) {
    const size_t next = BehindStartCode(bytes, at);
    const size_t end = next != kNone ? next - 3 : bytes.size();
    if (end >= at + headerSize) {
      if (const std::optional<FrameKind> found =
              kind(bytes.subspan(at, end - at))) {
        return found;
      }
    }
    at = next;
  }
  return frame.Whole() ? FrameKind::NotKey : FrameKind::Unknown;
}

// NAL units that each follow their length. Every length must lie inside
// the frame.
FrameKind LengthPrefixedUnits(const FrameStart &frame, unsigned lengthSize,
                              size_t headerSize, NalUnitKind kind) {
  const std::span<const uint8_t> bytes = frame.bytes;
  uint64_t at = 0;
  while (at < frame.size) {
    if (at + lengthSize > bytes.size()) {
      return FrameKind::Unknown;
    }
    uint64_t length = 0;
    for (unsigned i = 0; i < lengthSize; ++i) {
      length = length << 8 | bytes[static_cast<size_t>(at) + i];
    }
    at += lengthSize;
    if (length < headerSize || length > frame.size - at) {
      return FrameKind::Unknown;
    }
    if (at + headerSize > bytes.size()) {
      return FrameKind::Unknown;
    }
    const size_t given = static_cast<size_t>(
        std::min<uint64_t>(length, bytes.size() - static_cast<size_t>(at)));
    if (const std::optional<FrameKind> found =
            kind(bytes.subspan(static_cast<size_t>(at), given))) {
      return *found;
    }
    at += length;
  }
  return FrameKind::NotKey; // every unit read, none of them a slice
}

FrameKind NalUnits(const FrameStart &frame, unsigned nalLengthSize,
                   size_t headerSize, NalUnitKind kind) {
  if (nalLengthSize > 4) {
    return FrameKind::Unknown;
  }
  if (nalLengthSize != 0) {
    return LengthPrefixedUnits(frame, nalLengthSize, headerSize, kind);
  }
  if (const std::optional<FrameKind> found =
          StartCodeUnits(frame, headerSize, kind)) {
    return *found;
  }
  // No start code in front: some hosts store 4-byte lengths without
  // saying so in the format block.
  return LengthPrefixedUnits(frame, 4, headerSize, kind);
}

// Whether an H.264 SEI unit holds a recovery point message (payload type
// 6), as encoders put in front of the I pictures that start an open GOP
// and of the pictures that end an intra refresh.
bool HasRecoveryPoint(std::span<const uint8_t> unit) {
  constexpr uint32_t kRecoveryPoint = 6;
  size_t at = 1; // behind the header
  unsigned zeros = 0;
  // The next byte of the payload, emulation prevention bytes taken out.
  auto next = [&](uint32_t &byte) {
    while (at < unit.size()) {
      const uint8_t b = unit[at++];
      if (zeros >= 2 && b == 3) {
        zeros = 0;
        continue;
      }
      zeros = b == 0 ? zeros + 1 : 0;
      byte = b;
      return true;
    }
    return false;
  };
  // Each message: its type and size (runs of 0xFF, then the rest), then
  // its payload.
  for (;;) {
    uint32_t type = 0, size = 0, byte = 0;
    do {
      if (!next(byte)) {
        return false;
      }
      type += byte;
    } while (byte == 0xFF);
    if (type == kRecoveryPoint) {
      return true;
    }
    do {
      if (!next(byte)) {
        return false;
      }
      size += byte;
    } while (byte == 0xFF);
    for (uint32_t i = 0; i < size; ++i) {
      if (!next(byte)) {
        return false;
      }
    }
  }
}

std::optional<FrameKind> H264Unit(std::span<const uint8_t> unit) {
  constexpr unsigned kSei = 6;
  constexpr unsigned kIdrSlice = 5;
  if ((unit[0] & 0x80) != 0) {
    return FrameKind::Unknown; // forbidden_zero_bit set: not H.264
  }
  const unsigned type = unit[0] & 0x1F;
  if (type == kSei && HasRecoveryPoint(unit)) {
    return FrameKind::Key; // a picture that decoding may start at
  }
  if (type >= 1 && type <= kIdrSlice) { // the primary picture's first slice
    return type == kIdrSlice ? FrameKind::Key : FrameKind::NotKey;
  }
  return std::nullopt;
}

std::optional<FrameKind> HevcUnit(std::span<const uint8_t> unit) {
  if ((unit[0] & 0x80) != 0 || (unit[1] & 0x07) == 0) {
    return FrameKind::Unknown; // forbidden bit, or a temporal id of -1
  }
  const unsigned type = (unit[0] >> 1) & 0x3F;
  const unsigned layer = (unit[0] & 1u) << 5 | unit[1] >> 3;
  if (type <= 31 && layer == 0) { // a slice of the base layer
    return type >= 16 && type <= 23 ? FrameKind::Key : FrameKind::NotKey;
  }
  return std::nullopt;
}

// Whether a VOP (its bytes behind the start code, up to the next start
// code or the frame's end) is one that is not coded (vop_coded 0), as
// packed streams write in place of a frame: its header ends with the
// stuffing bits right behind vop_coded. vop_time_increment has from 1 to
// 16 bits, as the VOL says (which may lie far back): any of them will do,
// since a coded VOP is far longer than such a header.
bool NotCodedVop(std::span<const uint8_t> vop) {
  constexpr size_t kLongestHeader = 8; // bytes; coded VOPs are longer
  size_t end = vop.size();
  while (end > 0 && vop[end - 1] == 0) {
    --end; // zero bytes may come before a start code
  }
  if (end == 0 || end > kLongestHeader) {
    return false;
  }
  const size_t bits = vop.size() * 8;
  auto bit = [vop](size_t i) { return (vop[i / 8] >> (7 - i % 8)) & 1; };
  size_t at = 2; // behind vop_coding_type
  while (at < bits && bit(at) != 0) {
    ++at; // modulo_time_base
  }
  at += 1; // its closing 0
  if (at >= bits || bit(at) == 0) {
    return false; // marker bit
  }
  ++at;
  for (size_t increment = 1; increment <= 16; ++increment) {
    size_t p = at + increment;
    // Marker bit 1, vop_coded 0, then a 0 and 1s up to a byte boundary,
    // then nothing but zero bytes.
    if (p + 3 > bits || bit(p) == 0 || bit(p + 1) != 0 || bit(p + 2) != 0) {
      continue;
    }
    p += 3;
    while (p % 8 != 0 && p < bits && bit(p) != 0) {
      ++p;
    }
    if (p % 8 == 0 && p / 8 >= end) {
      return true;
    }
  }
  return false;
}

} // namespace

FrameKind H264Frame(const FrameStart &frame, unsigned nalLengthSize) {
  return NalUnits(frame, nalLengthSize, 1, H264Unit);
}

FrameKind HevcFrame(const FrameStart &frame, unsigned nalLengthSize) {
  return NalUnits(frame, nalLengthSize, 2, HevcUnit);
}

FrameKind Mpeg4Frame(const FrameStart &frame) {
  constexpr uint8_t kVopStart = 0xB6;
  const std::span<const uint8_t> bytes = frame.bytes;
  for (size_t at = BehindStartCode(bytes, 0); at != kNone;
       at = BehindStartCode(bytes, at)) {
    if (at + 1 >= bytes.size()) {
      break;
    }
    if (bytes[at] == kVopStart) {
      // vop_coding_type, the first two bits: I, P, B or S(prite).
      if (bytes[at + 1] >> 6 != 0) {
        return FrameKind::NotKey;
      }
      const size_t next = BehindStartCode(bytes, at + 1);
      const size_t vopEnd = next != kNone ? next - 3 : bytes.size();
      if (next == kNone && !frame.Whole()) {
        return FrameKind::Key; // longer than the bytes given: coded
      }
      return NotCodedVop(bytes.subspan(at + 1, vopEnd - at - 1))
                 ? FrameKind::NotKey
                 : FrameKind::Key;
    }
  }
  // A frame without a VOP (a packed frame's placeholder, say) is no key
  // frame.
  return frame.Whole() ? FrameKind::NotKey : FrameKind::Unknown;
}

FrameKind MpegVideoFrame(const FrameStart &frame) {
  constexpr uint8_t kPictureStart = 0x00;
  const std::span<const uint8_t> bytes = frame.bytes;
  for (size_t at = BehindStartCode(bytes, 0); at != kNone;
       at = BehindStartCode(bytes, at)) {
    if (at + 2 >= bytes.size()) {
      break;
    }
    if (bytes[at] == kPictureStart) {
      // temporal_reference (10 bits), then picture_coding_type (3 bits).
      switch ((bytes[at + 2] >> 3) & 7) {
      case 1: // I
      case 4: // D: intra coded too
        return FrameKind::Key;
      case 2: // P
      case 3: // B
        return FrameKind::NotKey;
      default:
        return FrameKind::Unknown;
      }
    }
  }
  return frame.Whole() ? FrameKind::NotKey : FrameKind::Unknown;
}

} // namespace sandrel::repair
