// The writer's list of owned marker records.
#include <algorithm>

#include "MarkerRecord.h"

namespace sandrel::markers {

void AppendMarker(SandrelMarkerList &markers,
                  std::unique_ptr<MarkerRecord> marker) {
  if (markers.count == markers.capacity) {
    // Capacity grows 0, 16, 32, 64.
    const size_t capacity = std::max<size_t>(16, markers.capacity * 2);
    // Allocated before any field changes: if this throws, the list is intact and marker still
    // frees its record.
    auto *items = new MarkerRecord *[capacity];
    std::copy(markers.items, markers.items + markers.count, items);
    delete[] markers.items;
    markers.items = items;
    markers.capacity = capacity;
  }
  markers.items[markers.count++] = marker.release();
}

// Deletes the records but keeps the pointer array and its capacity for later appends.
void ReleaseMarkers(SandrelMarkerList &markers) {
  for (size_t i = 0; i < markers.count; ++i) {
    delete markers.items[i];
    markers.items[i] = nullptr;
  }
  markers.count = 0;
}

void ReleaseMarkerStorage(SandrelMarkerList &markers) {
  ReleaseMarkers(markers);
  delete[] markers.items;
  markers.items = nullptr;
  // With count also 0, a later AppendMarker finds the list full and allocates a new array.
  markers.capacity = 0;
}

} // namespace sandrel::markers
