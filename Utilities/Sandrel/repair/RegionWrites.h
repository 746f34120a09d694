// How the final header region reaches a file whose header region holds the
// provisional one: the head (the header lists and the first filler's
// header) is rewritten in place under the cover of a whole copy in the
// filler, as the writer rewrites it, so that a power cut in the middle of
// the head leaves a region the repair can still read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../platform/File.h"

namespace sandrel::repair {

/// Bytes of the region image, at their file offset.
struct RegionSpan {
  uint64_t offset = 0;
  const uint8_t *bytes = nullptr;
  size_t length = 0;
};

struct RegionWrites {
  /// Written first and made durable: the copy of the new head, with its
  /// trailer, in front of the 'movi' list. Empty when the head does not
  /// change, when the filler has no room for it, or when a whole copy is
  /// there already (the one the region was read through, which covers the
  /// rewrite as well).
  uint64_t copyOffset = 0;
  std::vector<uint8_t> copy;
  /// Then the part of the head that differs from the file.
  RegionSpan head;
  /// Last the part behind the head that differs from the file (filler
  /// headers, filler bytes that are not zero), and the copy zeroed again.
  RegionSpan rest;
  RegionSpan copyCleared;
  /// Bytes the writes may take on the volume (the filler may be a hole).
  uint64_t Bytes() const { return copy.size() + head.length + rest.length; }
};

/// Works out the writes of region (the image of the file from offset 12 to
/// the first 'movi' list) over what file holds; false when reading fails.
/// Throws the standard allocation failure.
bool PlanRegionWrites(platform::File &file, uint64_t fileSize,
                      const std::vector<uint8_t> &region, RegionWrites &writes);

} // namespace sandrel::repair
