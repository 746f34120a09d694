#include "MainHeader.h"

#include <type_traits>

#include "LittleEndian.h"

namespace sandrel::format {
namespace {

// Calls visit on every field in file order. The record's field types are
// the platform's (DWORD with the Windows headers), all of 32 bits.
template <typename Header, typename Visit>
void VisitFields(Header &header, Visit visit) {
  visit(header.dwMicroSecPerFrame);
  visit(header.dwMaxBytesPerSec);
  visit(header.dwPaddingGranularity);
  visit(header.dwFlags);
  visit(header.dwTotalFrames);
  visit(header.dwInitialFrames);
  visit(header.dwStreams);
  visit(header.dwSuggestedBufferSize);
  visit(header.dwWidth);
  visit(header.dwHeight);
  for (auto &reserved : header.dwReserved) {
    visit(reserved);
  }
}

} // namespace

bool EncodeMainHeader(const MainAVIHeader &header, std::span<uint8_t> out) {
  if (out.size() < kMainHeaderBytes) {
    return false;
  }
  uint8_t *at = out.data();
  VisitFields(header, [&at](const auto &field) {
    Put32(at, static_cast<uint32_t>(field));
    at += 4;
  });
  return true;
}

bool DecodeMainHeader(std::span<const uint8_t> bytes, MainAVIHeader &header) {
  if (bytes.size() < kMainHeaderBytes) {
    return false;
  }
  const uint8_t *at = bytes.data();
  VisitFields(header, [&at](auto &field) {
    field = static_cast<std::remove_reference_t<decltype(field)>>(Get32(at));
    at += 4;
  });
  return true;
}

} // namespace sandrel::format
