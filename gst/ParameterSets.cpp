// Walks the start codes of an Annex B access unit and keeps the parameter
// set NAL units.
#include "ParameterSets.h"

#include <cstddef>

namespace sandrel::gst {

namespace {

bool IsParameterSet(uint8_t header, Codec codec) {
  if (codec == Codec::H264) {
    const int type = header & 0x1F;
    return type == 7 || type == 8; // SPS, PPS
  }
  const int type = (header >> 1) & 0x3F;
  return type >= 32 && type <= 34; // VPS, SPS, PPS
}

/// The offset of the next NAL unit's first byte behind a start code at or
/// after from; size when there is none.
size_t NextUnit(const uint8_t *data, size_t size, size_t from) {
  for (size_t i = from; i + 3 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      return i + 3;
    }
  }
  return size;
}

} // namespace

std::vector<uint8_t> ParameterSets(GstBuffer *buffer, Codec codec) {
  std::vector<uint8_t> sets;
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    return sets;
  }
  const uint8_t *data = map.data;
  const size_t size = map.size;
  size_t unit = NextUnit(data, size, 0);
  while (unit < size) {
    size_t next = NextUnit(data, size, unit);
    // The unit ends at the next start code, less the zero bytes in front
    // of it (a four-byte start code's first byte, trailing zeros).
    size_t end = next < size ? next - 3 : size;
    while (end > unit && data[end - 1] == 0) {
      --end;
    }
    if (end > unit && IsParameterSet(data[unit], codec)) {
      static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
      sets.insert(sets.end(), kStartCode, kStartCode + 4);
      sets.insert(sets.end(), data + unit, data + end);
    }
    unit = next;
  }
  gst_buffer_unmap(buffer, &map);
  return sets;
}

} // namespace sandrel::gst
