/*
 * Turns a marker into a LIST 'mark' chunk and back. EncodeMarker takes the exact size from
 * MarkerChunkBytes before it writes, so the two must agree on which parts are left out.
 * DecodeMarker accepts the parts only in the order in which EncodeMarker lays them down, and the
 * texts it returns point into the input bytes, which must outlive the marker.
 */
#include "MarkerList.h"

#include <cstring>

#include "ChunkHeader.h"

namespace sandrel::format {
namespace {

// The list header and the 'strm' and 'time' chunks.
constexpr uint64_t kFixedBytes = kListHeaderBytes + 12 + 16;
constexpr uint64_t kDurationBytes = 16;

} // namespace

// Without duration and with one text of 5 bytes this is 40 + (8 + 6) = 54.
uint64_t MarkerChunkBytes(const MarkerFields &marker) {
  uint64_t size = kFixedBytes + (marker.duration != 0 ? kDurationBytes : 0);
  for (const std::span<const char> &text : marker.texts) {
    if (!text.empty()) {
      size += ChunkSpan(text.size());
    }
  }
  return size;
}

// Texts are written as given, but DecodeMarker takes back only those whose last byte is zero.
bool EncodeMarker(const MarkerFields &marker, std::span<uint8_t> out) {
  const uint64_t size = MarkerChunkBytes(marker);
  if (size > out.size() || size > 0xFFFFFFFFull) {
    return false;
  }
  uint8_t *at = PutChunkHeader(out.data(), kList,
                               static_cast<uint32_t>(size - kChunkHeaderBytes));
  Put32(at, kMark);
  at = PutChunkHeader(at + 4, kMarkStream, 4);
  Put32(at, 0);
  at = PutChunkHeader(at + 4, kMarkTime, 8);
  Put64(at, static_cast<uint64_t>(marker.time));
  at += 8;
  if (marker.duration != 0) {
    at = PutChunkHeader(at, kMarkDuration, 8);
    Put64(at, static_cast<uint64_t>(marker.duration));
    at += 8;
  }
  for (uint32_t k = 0; k < kMarkTextCount; ++k) {
    const std::span<const char> text = marker.texts[k];
    if (text.empty()) {
      continue;
    }
    at =
        PutChunkHeader(at, kMarkTextIds[k], static_cast<uint32_t>(text.size()));
    std::memcpy(at, text.data(), text.size());
    at += text.size();
    if ((text.size() & 1) != 0) {
      *at++ = 0;
    }
  }
  return true;
}

bool DecodeMarker(std::span<const uint8_t> bytes, MarkerFields &marker) {
  const size_t total = bytes.size();
  const uint8_t *data = bytes.data();
  // The length test comes first so that the three reads stay inside bytes; the sum is 64-bit so
  // that a huge size cannot wrap.
  if (total < kListHeaderBytes || Get32(data) != kList ||
      Get32(data + 8) != kMark || Get32(data + 4) + uint64_t{8} != total) {
    return false;
  }
  // From here on a false result can leave marker partly filled.
  marker = MarkerFields{};
  size_t at = kListHeaderBytes;
  // The fixed fields first, each of its own size: the stream is always 0,
  // and a marker without duration has no 'dura'.
  struct Fixed {
    uint32_t id;
    uint32_t size;
    bool optional;
  };
  const Fixed fixed[] = {
      {kMarkStream, 4, false}, {kMarkTime, 8, false}, {kMarkDuration, 8, true}};
  for (const Fixed &field : fixed) {
    // When 'dura' is absent, at stays put and the text loop reads the same position again.
    if (total - at < kChunkHeaderBytes || Get32(data + at) != field.id) {
      if (field.optional) {
        continue;
      }
      return false;
    }
    if (Get32(data + at + 4) != field.size ||
        total - at - kChunkHeaderBytes < field.size) {
      return false;
    }
    const uint8_t *value = data + at + kChunkHeaderBytes;
    if (field.id == kMarkStream && Get32(value) != 0) {
      return false;
    }
    if (field.id == kMarkTime) {
      marker.time = static_cast<int64_t>(Get64(value));
    }
    if (field.id == kMarkDuration) {
      marker.duration = static_cast<int64_t>(Get64(value));
      if (marker.duration == 0) {
        return false;
      }
    }
    at += kChunkHeaderBytes + field.size;
  }
  int lastText = -1;
  while (at < total) {
    if (total - at < kChunkHeaderBytes) {
      return false;
    }
    int rank = -1;
    for (uint32_t k = 0; k < kMarkTextCount; ++k) {
      if (kMarkTextIds[k] == Get32(data + at)) {
        rank = static_cast<int>(k);
      }
    }
    // An unknown id keeps rank at -1 and fails even for the first text; a repeated or out-of-order
    // id fails too.
    if (rank <= lastText) {
      return false;
    }
    lastText = rank;
    const uint32_t size = Get32(data + at + 4);
    const uint64_t padded = PaddedSize(size);
    const uint8_t *text = data + at + kChunkHeaderBytes;
    // The zero-size and room tests must precede the reads: a size of 5 needs 6 bytes, with text[4]
    // and text[5] both zero.
    if (size == 0 || total - at - kChunkHeaderBytes < padded ||
        text[size - 1] != 0 || ((size & 1) != 0 && text[size] != 0)) {
      return false;
    }
    marker.texts[rank] = {reinterpret_cast<const char *>(text), size};
    at += static_cast<size_t>(ChunkSpan(size));
  }
  return true;
}

} // namespace sandrel::format
