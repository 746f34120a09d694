#include "MainHeader.h"

#include "LittleEndian.h"

namespace sandrel::format {
namespace {

// The fields in file order; dwReserved follows them.
constexpr uint32_t MainAVIHeader::*kFields[] = {
    &MainAVIHeader::dwMicroSecPerFrame,
    &MainAVIHeader::dwMaxBytesPerSec,
    &MainAVIHeader::dwPaddingGranularity,
    &MainAVIHeader::dwFlags,
    &MainAVIHeader::dwTotalFrames,
    &MainAVIHeader::dwInitialFrames,
    &MainAVIHeader::dwStreams,
    &MainAVIHeader::dwSuggestedBufferSize,
    &MainAVIHeader::dwWidth,
    &MainAVIHeader::dwHeight};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

} // namespace

bool EncodeMainHeader(const MainAVIHeader &header, std::span<uint8_t> out) {
  if (out.size() < kMainHeaderBytes) {
    return false;
  }
  for (size_t i = 0; i < kFieldCount; ++i) {
    Put32(out.data() + 4 * i, header.*kFields[i]);
  }
  for (size_t i = 0; i < 4; ++i) {
    Put32(out.data() + 4 * (kFieldCount + i), header.dwReserved[i]);
  }
  return true;
}

bool DecodeMainHeader(std::span<const uint8_t> bytes, MainAVIHeader &header) {
  if (bytes.size() < kMainHeaderBytes) {
    return false;
  }
  for (size_t i = 0; i < kFieldCount; ++i) {
    header.*kFields[i] = Get32(bytes.data() + 4 * i);
  }
  for (size_t i = 0; i < 4; ++i) {
    header.dwReserved[i] = Get32(bytes.data() + 4 * (kFieldCount + i));
  }
  return true;
}

} // namespace sandrel::format
