// The serialised form of markers: one LIST 'mark' chunk per marker.
#include <algorithm>
#include <iterator>

#include "../format/MarkerList.h"
#include "MarkerRecord.h"

namespace sandrel::markers {
namespace {

// The marker's fields as the file lays them out: its texts in the order
// they are written, which is not the order of AddMarker's parameters.
format::MarkerFields FieldsOf(const MarkerRecord &marker) {
  format::MarkerFields fields;
  fields.time = marker.time;
  fields.duration = marker.duration;
  const std::span<const char> texts[format::kMarkTextCount] = {
      {marker.comment.get(), marker.comment ? marker.commentSize : 0},
      {marker.chapter.get(), marker.chapter ? marker.chapterSize : 0},
      {marker.href.get(), marker.href ? marker.hrefSize : 0},
      {marker.target.get(), marker.target ? marker.targetSize : 0},
  };
  std::copy(std::begin(texts), std::end(texts), fields.texts);
  return fields;
}

} // namespace

uint64_t MarkerSize(const MarkerRecord &marker) {
  return format::MarkerChunkBytes(FieldsOf(marker));
}

uint64_t TotalMarkerSize(const SandrelMarkerList &markers) {
  uint64_t total = 0;
  for (size_t i = 0; i < markers.count; ++i) {
    total += MarkerSize(*markers.items[i]);
  }
  return total;
}

uint32_t SerializeMarker(const MarkerRecord &marker, uint8_t *destination) {
  const format::MarkerFields fields = FieldsOf(marker);
  const uint64_t size = format::MarkerChunkBytes(fields);
  format::EncodeMarker(fields, {destination, static_cast<size_t>(size)});
  return static_cast<uint32_t>(size);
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
