// The header builder on its own: filler chunks up to the 'movi' list, and
// layouts written one over another as the lists grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/TestFiles.h"
#include "format/HeaderLayout.h"

namespace sandrel::test {
namespace {

using format::BuildHeaderRegion;
using format::FillerChunk;
using format::HeaderListsEnd;
using format::HeaderRegion;
using format::HeaderSnapshot;
using format::kFillerSpan;
using format::kHeaderListsOffset;

constexpr uint64_t kMainLists = 88; // RIFF, 'hdrl' and 'avih' headers

// A snapshot of one video stream whose lists end at listsEnd, with marker
// bytes making up the length (0xAB, so that they show in the region).
struct SizedSnapshot {
  SizedSnapshot(uint64_t listsEnd, uint32_t reserve) {
    snapshot.mainHeader.dwStreams = 1;
    snapshot.streamCount = 1;
    snapshot.streams[0].header.fccType = Fcc("vids");
    snapshot.streams[0].format = format;
    const uint64_t withoutMarkers = HeaderListsEnd(snapshot);
    if (listsEnd > withoutMarkers) {
      payload.assign(static_cast<size_t>(listsEnd - withoutMarkers - 12), 0xAB);
      snapshot.markerPayload = payload;
    }
    snapshot.headerReserve = reserve;
  }
  uint8_t format[40] = {};
  std::vector<uint8_t> payload;
  HeaderSnapshot snapshot;
};

// The region's bytes as a file holds them after the region is written
// over whatever the image held before.
void Apply(const HeaderRegion &region, std::vector<uint8_t> &image) {
  std::copy(region.head.begin(), region.head.end(),
            image.begin() + kHeaderListsOffset);
  for (const FillerChunk &filler : region.fillers) {
    const auto header = format::FillerHeader(filler);
    std::copy(header.begin(), header.end(),
              image.begin() + static_cast<ptrdiff_t>(filler.offset));
  }
}

// Walks the region's top-level chunks from offset 12 and checks that the
// fillers behind the lists run without gaps up to the reserve, each with a
// size FFmpeg skips and a body of zeros. Returns the number of fillers.
size_t CheckFillers(const std::vector<uint8_t> &image, uint64_t listsEnd) {
  uint64_t at = kHeaderListsOffset;
  size_t fillers = 0;
  while (at < image.size()) {
    EXPECT_LE(at + 8, image.size()) << "a gap of less than a chunk header";
    if (at + 8 > image.size()) {
      break;
    }
    const std::string id = Tag(image, static_cast<size_t>(at));
    const uint32_t size = U32(image, static_cast<size_t>(at + 4));
    if (at >= listsEnd) {
      EXPECT_EQ(id, "JUNQ") << "at " << at;
      EXPECT_LT(size, 1000000u) << "at " << at;
      const auto body = image.begin() + static_cast<ptrdiff_t>(at + 8);
      EXPECT_EQ(std::count(body, body + size, 0), size) << "at " << at;
      ++fillers;
    }
    at += 8 + size + (size & 1);
  }
  EXPECT_EQ(at, image.size()) << "the last chunk ends at the reserve";
  return fillers;
}

TEST(HeaderLayout, FillersRunFromTheListsToTheReserve) {
  struct Case {
    const char *name;
    uint64_t room; // reserve minus the lists' end
    size_t fillers;
    uint32_t firstSize;
  };
  const Case cases[] = {
      {"exactly a filler header", 8, 1, 0},
      {"the usual small region", 6928, 1, 6920},
      {"the largest single filler", 8 + kFillerSpan - 2, 1, kFillerSpan - 2},
      {"one byte pair more is split", 8 + kFillerSpan, 2, 0},
      // A boundary four bytes above the lists' end belongs to the first
      // filler, which then spans nearly two boundaries' worth.
      {"boundary inside the first header", kFillerSpan + 4, 1, kFillerSpan - 4},
      {"69 MB of super-index room", 69315576, 70, 315568},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t listsEnd = 7000;
    const auto reserve = static_cast<uint32_t>(listsEnd + c.room);
    SizedSnapshot sized(listsEnd, reserve);
    ASSERT_EQ(HeaderListsEnd(sized.snapshot), listsEnd);
    const std::optional<HeaderRegion> region =
        BuildHeaderRegion(sized.snapshot);
    ASSERT_TRUE(region.has_value());
    std::vector<uint8_t> image(reserve, 0);
    Apply(*region, image);
    EXPECT_EQ(CheckFillers(image, listsEnd), c.fillers);
    EXPECT_EQ(region->fillers.size(), c.fillers - 1);
    EXPECT_EQ(U32(image, listsEnd + 4), c.firstSize);
    for (size_t k = 0; k < region->fillers.size(); ++k) {
      EXPECT_EQ(region->fillers[k].offset,
                reserve - (region->fillers.size() - k) * uint64_t{kFillerSpan})
          << "fillers lie at fixed distances from the reserve";
    }
  }
}

TEST(HeaderLayout, ListsThatLeaveNoRoomForAFillerHeaderAreRefused) {
  for (const uint64_t room : {0u, 6u}) {
    SizedSnapshot sized(7000, static_cast<uint32_t>(7000 + room));
    EXPECT_FALSE(BuildHeaderRegion(sized.snapshot).has_value()) << room;
  }
  // A snapshot with more streams than a file may have.
  SizedSnapshot sized(kMainLists, 1u << 20);
  sized.snapshot.streamCount = 17;
  EXPECT_FALSE(BuildHeaderRegion(sized.snapshot).has_value());
}

// Writes the head copy the writer puts into the filler before a rewrite,
// after checking that it lies on filler body only (zero bytes, neither the
// lists on disk nor a filler header) and ends at the reserve.
void ApplyCopy(const format::HeadCopy &copy, const HeaderRegion &region,
               std::vector<uint8_t> &image) {
  ASSERT_EQ(copy.offset + copy.bytes.size(), image.size());
  ASSERT_TRUE(
      std::equal(region.head.begin(), region.head.end(), copy.bytes.begin()));
  const auto at = image.begin() + static_cast<ptrdiff_t>(copy.offset);
  ASSERT_TRUE(std::all_of(at, image.end(), [](uint8_t b) { return b == 0; }))
      << "the copy overlaps bytes of the region on disk";
  ASSERT_GE(copy.offset, kHeaderListsOffset + region.head.size());
  std::copy(copy.bytes.begin(), copy.bytes.end(), at);
}

TEST(HeaderLayout, HeadCopyTakesFillerBodyOnlyOrIsLeftOut) {
  struct Case {
    const char *name;
    uint64_t listsEnd;
    uint32_t reserve;
    bool copied;
  };
  const uint32_t large = 3 * kFillerSpan + 5000;
  const Case cases[] = {
      {"small region with room", 6900, 14000, true},
      {"the copy would reach the lists", 7000, 14000, false},
      {"only a filler header's room", 7000, 7010, false},
      {"behind the last filler header", 1000, large, true},
      {"longer than the last filler's body", large - 2 * kFillerSpan - 100,
       large, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SizedSnapshot sized(c.listsEnd, c.reserve);
    const std::optional<HeaderRegion> region =
        BuildHeaderRegion(sized.snapshot);
    ASSERT_TRUE(region.has_value());
    const auto copy = format::BuildHeadCopy(*region, c.reserve);
    ASSERT_EQ(copy.has_value(), c.copied);
    if (copy) {
      std::vector<uint8_t> image(c.reserve, 0);
      Apply(*region, image);
      ApplyCopy(*copy, *region, image);
      EXPECT_EQ(Tag(image, c.reserve - 24), "hcpy");
      EXPECT_EQ(U32(image, c.reserve - 20), region->head.size());
      EXPECT_EQ(U32(image, c.reserve - 16), c.reserve);
    }
  }
}

// Each layout is written over the one before, as the provisional header is
// rewritten while the lists grow, by way of a head copy where it fits (the
// copy, the head and the filler headers, the copy zeroed again); the region
// must read exactly as if only the last one had been written, with no stale
// filler header or copy byte left behind.
TEST(HeaderLayout, LongerLayoutsWrittenOverShorterOnesLeaveNothingBehind) {
  const uint32_t reserve = 3 * kFillerSpan + 5000;
  const uint64_t boundary = reserve - 2 * uint64_t{kFillerSpan};
  const uint64_t growth[] = {1000,           2000,          300000,
                             boundary - 100, boundary - 16, boundary - 4,
                             boundary,       boundary + 2,  boundary + 40,
                             reserve - 500,  reserve - 10,  reserve - 8};
  std::vector<uint8_t> image(reserve, 0);
  for (const uint64_t listsEnd : growth) {
    SCOPED_TRACE(listsEnd);
    SizedSnapshot sized(listsEnd, reserve);
    const std::optional<HeaderRegion> region =
        BuildHeaderRegion(sized.snapshot);
    ASSERT_TRUE(region.has_value());
    const auto copy = format::BuildHeadCopy(*region, reserve);
    if (copy) {
      ApplyCopy(*copy, *region, image);
    }
    Apply(*region, image);
    if (copy) {
      std::fill(image.begin() + static_cast<ptrdiff_t>(copy->offset),
                image.end(), 0);
    }
    std::vector<uint8_t> fresh(reserve, 0);
    Apply(*region, fresh);
    const auto differ =
        std::mismatch(image.begin(), image.end(), fresh.begin());
    ASSERT_TRUE(differ.first == image.end())
        << "stale byte at " << (differ.first - image.begin());
    CheckFillers(image, listsEnd);
  }
}

} // namespace
} // namespace sandrel::test
