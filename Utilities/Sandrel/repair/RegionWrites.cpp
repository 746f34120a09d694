#include "RegionWrites.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "../format/ChunkIds.h"
#include "../format/HeaderLayout.h"
#include "HeaderRegionRead.h"
#include "LittleEndian.h"

namespace sandrel::repair {
namespace {

constexpr uint64_t kRegionOffset = format::kHeaderListOffset;

// The part of the header region that differs from what the file holds:
// only that is written, so bytes already right (the filler's zeros above
// all, which may lie in a hole) take no room.
bool ChangedSpan(platform::File &file, const std::vector<uint8_t> &region,
                 size_t &first, size_t &length) {
  std::vector<uint8_t> old(region.size());
  if (!region.empty() && !file.Read(kRegionOffset, old.data(), old.size())) {
    return false;
  }
  // Block by block, so that a region of many megabytes compares fast.
  constexpr size_t kBlock = 4096;
  const size_t size = region.size();
  auto differs = [&](size_t at, size_t count) {
    return std::memcmp(region.data() + at, old.data() + at, count) != 0;
  };
  first = 0;
  while (first < size && !differs(first, std::min(kBlock, size - first))) {
    first += std::min(kBlock, size - first);
  }
  while (first < size && region[first] == old[first]) {
    ++first;
  }
  if (first == size) {
    length = 0;
    return true;
  }
  size_t end = size;
  while (end - first > kBlock && !differs(end - kBlock, kBlock)) {
    end -= kBlock;
  }
  while (region[end - 1] == old[end - 1]) {
    --end;
  }
  length = end - first;
  return true;
}

// The layout the region image holds: its head, up to and with the first
// filler's header, and the filler chunks behind that one. False when the
// image holds no filler.
bool LayoutOf(const std::vector<uint8_t> &region,
              format::HeaderRegion &layout) {
  auto span = [&](uint64_t at) {
    const uint32_t size = Get32(&region[at + 4]);
    return format::kChunkHeaderBytes + uint64_t{size} + (size & 1);
  };
  uint64_t at = 0;
  while (at + format::kChunkHeaderBytes <= region.size() &&
         Get32(&region[at]) != format::kUnfinished) {
    at += span(at);
  }
  if (at + format::kChunkHeaderBytes > region.size()) {
    return false;
  }
  const uint64_t headEnd = at + format::kChunkHeaderBytes;
  layout.head.assign(region.begin(),
                     region.begin() + static_cast<std::ptrdiff_t>(headEnd));
  for (at += span(at); at + format::kChunkHeaderBytes <= region.size() &&
                       Get32(&region[at]) == format::kUnfinished;
       at += span(at)) {
    layout.fillers.push_back({kRegionOffset + at, Get32(&region[at + 4])});
  }
  return true;
}

RegionSpan Span(const std::vector<uint8_t> &region, size_t from, size_t to) {
  return {kRegionOffset + from, region.data() + from, to - from};
}

} // namespace

bool PlanRegionWrites(platform::File &file, uint64_t fileSize,
                      const std::vector<uint8_t> &region,
                      RegionWrites &writes) {
  writes = {};
  size_t first = 0;
  size_t changed = 0;
  if (!ChangedSpan(file, region, first, changed)) {
    return false;
  }
  const size_t end = first + changed;
  format::HeaderRegion layout;
  if (changed == 0 || !LayoutOf(region, layout)) {
    writes.head = Span(region, first, end); // written in place alone
    return true;
  }
  const size_t split = std::clamp(layout.head.size(), first, end);
  writes.head = Span(region, first, split);
  writes.rest = Span(region, split, end);
  if (writes.head.length == 0) {
    return true;
  }
  const auto reserve = static_cast<uint32_t>(kRegionOffset + region.size());
  std::optional<format::HeadCopy> copy = format::BuildHeadCopy(layout, reserve);
  bool whole = false;
  if (!copy) {
    return true; // no room: the head is rewritten in place alone
  }
  if (WholeCopyEndsAt(file, fileSize, reserve, whole) ==
      HeaderResult::IoError) {
    return false;
  }
  if (!whole) {
    writes.copyOffset = copy->offset;
    writes.copy = std::move(copy->bytes);
    writes.copyCleared =
        Span(region, static_cast<size_t>(writes.copyOffset - kRegionOffset),
             region.size());
  }
  return true;
}

} // namespace sandrel::repair
