// Markers: their records, their size and their serialised form.
#include <gtest/gtest.h>

#include <cstring>

#include "markers/MarkerRecord.h"
#include "support/WriterFixture.h"

namespace sandrel::test {
namespace {

using markers::MarkerSize;
using markers::SerializeMarker;

// Leaves href and target absent. A null text leaves its pointer and size alone; other texts are
// copied with their terminating zero, so "ab" has size 3.
std::unique_ptr<MarkerRecord> Marker(int64_t time, int64_t duration,
                                     const char *chapter = nullptr,
                                     const char *comment = nullptr) {
  auto marker = std::make_unique<MarkerRecord>();
  marker->time = time;
  marker->duration = duration;
  auto set = [](const char *text, std::unique_ptr<char[]> &bytes,
                uint32_t &size) {
    if (text != nullptr) {
      size = static_cast<uint32_t>(std::strlen(text) + 1);
      bytes.reset(new char[size]);
      std::memcpy(bytes.get(), text, size);
    }
  };
  set(chapter, marker->chapter, marker->chapterSize);
  set(comment, marker->comment, marker->commentSize);
  return marker;
}

// The buffer starts as 0xEE so that a byte the serialiser fails to set, such as a pad byte, shows
// up instead of passing for zero.
std::vector<uint8_t> Serialized(const MarkerRecord &marker) {
  std::vector<uint8_t> bytes(static_cast<size_t>(MarkerSize(marker)), 0xEE);
  EXPECT_EQ(SerializeMarker(marker, bytes.data()), bytes.size());
  return bytes;
}

TEST(MarkerLayout, ChapterOnlyMarkerIsFiftyTwoBytes) {
  const auto marker = Marker(1000, 0, "ab");
  // The list size 0x2C is 44, the 52 bytes less the 8 of the list's own header. The time 1000 is
  // 0x03E8, stored lowest byte first. The chapter's size of 3 counts "ab" and its zero but not the
  // pad byte at the end.
  const std::vector<uint8_t> expected = {
      0x4C, 0x49, 0x53, 0x54, 0x2C, 0x00, 0x00, 0x00, 0x6D, 0x61, 0x72,
      0x6B, 0x73, 0x74, 0x72, 0x6D, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x74, 0x69, 0x6D, 0x65, 0x08, 0x00, 0x00, 0x00, 0xE8,
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x63, 0x68, 0x61, 0x70,
      0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x00, 0x00};
  EXPECT_EQ(MarkerSize(*marker), 52u);
  EXPECT_EQ(Serialized(*marker), expected);
}

TEST(MarkerLayout, SizesFollowDurationAndTexts) {
  struct Case {
    int64_t duration;
    const char *chapter;
    const char *comment;
    uint64_t size;
  };
  // The fixed 40 bytes are 12 for the list header, 12 for 'strm' and 16 for 'time'. A duration
  // other than 0 adds 16, and a text adds 8 plus its size rounded up to even. The last case is 56
  // + (8 + 3 + 1) + (8 + 4) = 80.
  const Case cases[] = {
      {0, nullptr, nullptr, 40},          {5, nullptr, nullptr, 56},
      {-1, nullptr, nullptr, 56},      // a negative duration is written
      {0, "abc", nullptr, 40 + 8 + 4}, // even size: no pad byte
      {0, "ab", nullptr, 40 + 8 + 3 + 1}, {7, "ab", "abc", 56 + 12 + 12},
  };
  for (const Case &c : cases) {
    const auto marker = Marker(0, c.duration, c.chapter, c.comment);
    EXPECT_EQ(MarkerSize(*marker), c.size) << "duration " << c.duration;
    const auto bytes = Serialized(*marker);
    EXPECT_EQ(U32(bytes, 4), c.size - 8);
    EXPECT_EQ(bytes.size() % 2, 0u);
  }
}

TEST(MarkerLayout, DurationAndTextsComeInWrittenOrder) {
  // The 'dura' chunk takes bytes 40 to 55, so the comment's header starts at 56 and its 5 bytes
  // fill 64 to 68. The pad byte at 69 puts the chapter at 70.
  const auto marker = Marker(-2, 3000, "chapter", "note");
  const auto bytes = Serialized(*marker);
  EXPECT_EQ(Tag(bytes, 40), "dura");
  EXPECT_EQ(U64(bytes, 48), 3000u);
  EXPECT_EQ(static_cast<int64_t>(U64(bytes, 32)), -2);
  EXPECT_EQ(Tag(bytes, 56), "cmnt") << "the comment precedes the chapter";
  EXPECT_EQ(U32(bytes, 60), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&bytes[64]), 5),
            std::string("note\0", 5));
  EXPECT_EQ(bytes[69], 0) << "pad byte after an odd size";
  EXPECT_EQ(Tag(bytes, 70), "chap");
  EXPECT_EQ(U32(bytes, 74), 8u);
}

TEST(MarkerLayout, TotalsTooLargeForThirtyTwoBitsBuildNoPayload) {
  SandrelMarkerList list{};
  for (int i = 0; i < 2; ++i) {
    auto huge = Marker(i, 0, "x");
    // Each marker alone still fits 32 bits at 4294967088 bytes; the sum of the two, 8589934176,
    // does not. The chapter's buffer holds just 2 bytes, so the refusal has to come from the sizes
    // before any text is copied.
    huge->chapterSize = 0xFFFFFF00u; // counted, never serialised
    markers::AppendMarker(list, std::move(huge));
  }
  EXPECT_EQ(markers::TotalMarkerSize(list),
            2 * (40 + 8 + uint64_t{0xFFFFFF00u}));
  EXPECT_FALSE(markers::BuildMarkerPayload(list).has_value());
  markers::ReleaseMarkerStorage(list);
}

TEST(MarkerLayout, PayloadIsTheMarkersInOrder) {
  SandrelMarkerList list{};
  // An empty list gives a payload of size 0, unlike the oversized list, which gives none.
  EXPECT_EQ(markers::BuildMarkerPayload(list)->size, 0u);
  markers::AppendMarker(list, Marker(300, 0, "third"));
  markers::AppendMarker(list, Marker(100, 0, "first"));
  for (int i = 0; i < 40; ++i) { // grows the list several times
    markers::AppendMarker(list, Marker(i, 0));
  }
  const auto payload = markers::BuildMarkerPayload(list);
  ASSERT_TRUE(payload.has_value());
  // "third" and "first" take 6 bytes each: 40 + 8 + 6 = 54 per marker.
  EXPECT_EQ(payload->size, 2 * 54u + 40 * 40u);
  std::vector<uint8_t> bytes(payload->bytes.get(),
                             payload->bytes.get() + payload->size);
  EXPECT_EQ(U64(bytes, 32), 300u) << "markers are not sorted by time";
  EXPECT_EQ(Tag(bytes, 54), "LIST");
  EXPECT_EQ(U64(bytes, 54 + 32), 100u);
  // The two text markers take 108 bytes and 39 bare ones 1560, so the last marker starts at 1668.
  EXPECT_EQ(Tag(bytes, 108 + 40 * 39), "LIST");
  markers::ReleaseMarkerStorage(list);
  EXPECT_EQ(list.items, nullptr);
}

class AddMarker : public WriterFixture {};

TEST_F(AddMarker, NullEmptyAndUnconvertibleTextsAreAbsent) {
  // The chapter is the first text converted, so the failure falls on it, while the target's later
  // conversion succeeds.
  faults.FailCall(FileOp::ToWide, 1);
  writer->AddMarker(7, 9, "fails", "", nullptr, "target");
  ASSERT_EQ(Inspect().markerCount(), 1u);
  const MarkerRecord &marker = *Inspect().markers().items[0];
  EXPECT_EQ(marker.time, 7);
  EXPECT_EQ(marker.duration, 9);
  EXPECT_EQ(marker.chapter, nullptr);
  EXPECT_EQ(marker.comment, nullptr);
  EXPECT_EQ(marker.href, nullptr);
  ASSERT_NE(marker.target, nullptr);
  EXPECT_EQ(marker.targetSize, 7u);
  EXPECT_STREQ(marker.target.get(), "target");
  // The target alone adds to the 56 bytes: 8 for its header, 7 for the text with its zero and 1
  // pad byte.
  EXPECT_EQ(MarkerSize(marker), 56u + 8 + 8);
  EXPECT_EQ(faults.TotalCalls(), 1u + 4u) << "the file is never touched";
}

TEST_F(AddMarker, TextsGoToTheirFields) {
  writer->AddMarker(0, 0, "chap", "comment", "http://x", "frame");
  const MarkerRecord &marker = *Inspect().markers().items[0];
  EXPECT_STREQ(marker.chapter.get(), "chap");
  EXPECT_STREQ(marker.comment.get(), "comment");
  EXPECT_STREQ(marker.href.get(), "http://x");
  EXPECT_STREQ(marker.target.get(), "frame");
  EXPECT_EQ(marker.hrefSize, 9u);
}

} // namespace
} // namespace sandrel::test
