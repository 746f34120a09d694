/*
 * Writes and reads 'strh' data through one field list, VisitFields, so that both directions share
 * the order and the widths. Each direction keeps a running offset that the width of the visited
 * field advances. Width and offset together choose the conversion: 4 bytes as they are, 2 bytes
 * from kStreamFrameOffset on as signed values, other 2-byte fields as unsigned ones.
 */
#include "StreamHeader.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "LittleEndian.h"

namespace sandrel::format {
namespace {

// A plain cast would wrap, turning 40000 into -25536; clamped, it becomes 32767.
int16_t Clamp16(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

// Calls visit with every field and its width in bytes, in file order; the
// frame's four values are 16-bit on disk. The record's field types are the
// platform's (DWORD, WORD and LONG with the Windows headers).
template <typename Header, typename Visit>
void VisitFields(Header &header, Visit visit) {
  visit(header.fccType, 4);
  visit(header.fccHandler, 4);
  visit(header.dwFlags, 4);
  visit(header.wPriority, 2);
  visit(header.wLanguage, 2);
  visit(header.dwInitialFrames, 4);
  visit(header.dwScale, 4);
  visit(header.dwRate, 4);
  visit(header.dwStart, 4);
  visit(header.dwLength, 4);
  visit(header.dwSuggestedBufferSize, 4);
  visit(header.dwQuality, 4);
  visit(header.dwSampleSize, 4);
  visit(header.rcFrame.left, 2);
  visit(header.rcFrame.top, 2);
  visit(header.rcFrame.right, 2);
  visit(header.rcFrame.bottom, 2);
}

// Stops the build when an offset constant no longer matches the record. The frame's four 2-byte
// values end the header at 48 + 8 = 56.
static_assert(offsetof(AVIStreamHeader, dwLength) == kStreamLengthOffset);
static_assert(offsetof(AVIStreamHeader, rcFrame) == kStreamFrameOffset);
static_assert(kStreamFrameOffset + 4 * 2 == kStreamHeaderBytes);

} // namespace

bool EncodeStreamHeader(const AVIStreamHeader &header, std::span<uint8_t> out) {
  if (out.size() < kStreamHeaderBytes) {
    return false;
  }
  uint8_t *at = out.data();
  size_t offset = 0;
  VisitFields(header, [&](const auto &field, size_t width) {
    if (width == 4) {
      Put32(at + offset, static_cast<uint32_t>(field));
    } else if (offset >= kStreamFrameOffset) {
      // Just the rcFrame values get here. wPriority and wLanguage, at 12 and 14, take the branch
      // below, where 0xFFFF is kept and not clamped.
      Put16(at + offset,
            static_cast<uint16_t>(Clamp16(static_cast<int32_t>(field))));
    } else {
      Put16(at + offset, static_cast<uint16_t>(field));
    }
    offset += width;
  });
  return true;
}

bool DecodeStreamHeader(std::span<const uint8_t> bytes,
                        AVIStreamHeader &header) {
  if (bytes.size() < kStreamHeaderBytes) {
    return false;
  }
  const uint8_t *at = bytes.data();
  size_t offset = 0;
  VisitFields(header, [&](auto &field, size_t width) {
    using Field = std::remove_reference_t<decltype(field)>;
    if (width == 4) {
      field = static_cast<Field>(Get32(at + offset));
    } else if (offset >= kStreamFrameOffset) {
      // The cast to int16_t comes first to carry the sign into the wider field: the bytes FF FF
      // become -1, not 65535.
      field = static_cast<Field>(static_cast<int16_t>(Get16(at + offset)));
    } else {
      field = static_cast<Field>(Get16(at + offset));
    }
    offset += width;
  });
  return true;
}

} // namespace sandrel::format
