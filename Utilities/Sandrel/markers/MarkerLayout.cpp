// The serialised form of markers: one LIST 'mark' chunk per marker.
#include <cstring>

#include "../riff/FourCC.h"
#include "MarkerRecord.h"

namespace sandrel::markers {
namespace {

using riff::FourCC;

struct TextField {
  uint32_t fourCC;
  const char *bytes;
  uint32_t size;
};

// The present texts in the order they are written, which is not the order
// of AddMarker's parameters.
size_t TextsInWrittenOrder(const MarkerRecord &marker, TextField (&fields)[4]) {
  const TextField all[4] = {
      {FourCC("cmnt"), marker.comment.get(), marker.commentSize},
      {FourCC("chap"), marker.chapter.get(), marker.chapterSize},
      {FourCC("href"), marker.href.get(), marker.hrefSize},
      {FourCC("trgt"), marker.target.get(), marker.targetSize},
  };
  size_t present = 0;
  for (const TextField &field : all) {
    if (field.bytes != nullptr) {
      fields[present++] = field;
    }
  }
  return present;
}

uint8_t *Put32(uint8_t *at, uint32_t value) {
  std::memcpy(at, &value, 4);
  return at + 4;
}

uint8_t *Put64(uint8_t *at, int64_t value) {
  std::memcpy(at, &value, 8);
  return at + 8;
}

} // namespace

uint64_t MarkerSize(const MarkerRecord &marker) {
  uint64_t size = marker.duration != 0 ? 56 : 40;
  TextField fields[4];
  const size_t present = TextsInWrittenOrder(marker, fields);
  for (size_t i = 0; i < present; ++i) {
    size += 8 + uint64_t{fields[i].size} + (fields[i].size & 1);
  }
  return size;
}

uint64_t TotalMarkerSize(const SandrelMarkerList &markers) {
  uint64_t total = 0;
  for (size_t i = 0; i < markers.count; ++i) {
    total += MarkerSize(*markers.items[i]);
  }
  return total;
}

uint32_t SerializeMarker(const MarkerRecord &marker, uint8_t *destination) {
  const auto size = static_cast<uint32_t>(MarkerSize(marker));
  uint8_t *at = destination;
  at = Put32(at, FourCC("LIST"));
  at = Put32(at, size - 8);
  at = Put32(at, FourCC("mark"));
  at = Put32(at, FourCC("strm"));
  at = Put32(at, 4);
  at = Put32(at, 0);
  at = Put32(at, FourCC("time"));
  at = Put32(at, 8);
  at = Put64(at, marker.time);
  if (marker.duration != 0) {
    at = Put32(at, FourCC("dura"));
    at = Put32(at, 8);
    at = Put64(at, marker.duration);
  }
  TextField fields[4];
  const size_t present = TextsInWrittenOrder(marker, fields);
  for (size_t i = 0; i < present; ++i) {
    at = Put32(at, fields[i].fourCC);
    at = Put32(at, fields[i].size);
    std::memcpy(at, fields[i].bytes, fields[i].size);
    at += fields[i].size;
    if ((fields[i].size & 1) != 0) {
      *at++ = 0;
    }
  }
  return static_cast<uint32_t>(at - destination);
}

std::optional<MarkerPayload>
BuildMarkerPayload(const SandrelMarkerList &markers) {
  const uint64_t total = TotalMarkerSize(markers);
  if (total > 0xFFFFFFFFull) {
    return std::nullopt;
  }
  MarkerPayload payload;
  if (total == 0) {
    return payload;
  }
  payload.bytes.reset(new uint8_t[total]);
  uint32_t position = 0;
  for (size_t i = 0; i < markers.count; ++i) {
    position +=
        SerializeMarker(*markers.items[i], payload.bytes.get() + position);
  }
  payload.size = position;
  return payload;
}

} // namespace sandrel::markers
