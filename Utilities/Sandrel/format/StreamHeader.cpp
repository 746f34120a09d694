#include "StreamHeader.h"

#include <algorithm>
#include <cstddef>

#include "LittleEndian.h"

namespace sandrel::format {
namespace {

int16_t Clamp16(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

constexpr uint32_t AVIStreamHeader::*kBefore[] = {&AVIStreamHeader::fccType,
                                                  &AVIStreamHeader::fccHandler,
                                                  &AVIStreamHeader::dwFlags};
constexpr uint32_t AVIStreamHeader::*kAfter[] = {
    &AVIStreamHeader::dwInitialFrames, &AVIStreamHeader::dwScale,
    &AVIStreamHeader::dwRate,          &AVIStreamHeader::dwStart,
    &AVIStreamHeader::dwLength,        &AVIStreamHeader::dwSuggestedBufferSize,
    &AVIStreamHeader::dwQuality,       &AVIStreamHeader::dwSampleSize};
constexpr int32_t SandrelRect::*kFrame[] = {
    &SandrelRect::left, &SandrelRect::top, &SandrelRect::right,
    &SandrelRect::bottom};
// wPriority and wLanguage lie between the two runs of 32-bit fields.
constexpr size_t kAfterOffset = 16;

static_assert(offsetof(AVIStreamHeader, dwInitialFrames) == kAfterOffset);
static_assert(offsetof(AVIStreamHeader, rcFrame) == kStreamFrameOffset);
static_assert(kStreamFrameOffset + 4 * 2 == kStreamHeaderBytes);

} // namespace

bool EncodeStreamHeader(const AVIStreamHeader &header, std::span<uint8_t> out) {
  if (out.size() < kStreamHeaderBytes) {
    return false;
  }
  uint8_t *at = out.data();
  for (size_t i = 0; i < 3; ++i) {
    Put32(at + 4 * i, header.*kBefore[i]);
  }
  Put16(at + 12, header.wPriority);
  Put16(at + 14, header.wLanguage);
  for (size_t i = 0; i < 8; ++i) {
    Put32(at + kAfterOffset + 4 * i, header.*kAfter[i]);
  }
  for (size_t i = 0; i < 4; ++i) {
    Put16(at + kStreamFrameOffset + 2 * i,
          static_cast<uint16_t>(Clamp16(header.rcFrame.*kFrame[i])));
  }
  return true;
}

bool DecodeStreamHeader(std::span<const uint8_t> bytes,
                        AVIStreamHeader &header) {
  if (bytes.size() < kStreamHeaderBytes) {
    return false;
  }
  const uint8_t *at = bytes.data();
  for (size_t i = 0; i < 3; ++i) {
    header.*kBefore[i] = Get32(at + 4 * i);
  }
  header.wPriority = Get16(at + 12);
  header.wLanguage = Get16(at + 14);
  for (size_t i = 0; i < 8; ++i) {
    header.*kAfter[i] = Get32(at + kAfterOffset + 4 * i);
  }
  for (size_t i = 0; i < 4; ++i) {
    header.rcFrame.*kFrame[i] =
        static_cast<int16_t>(Get16(at + kStreamFrameOffset + 2 * i));
  }
  return true;
}

} // namespace sandrel::format
