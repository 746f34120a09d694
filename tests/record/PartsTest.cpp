// The pieces of `sandrel record` that need no input: durations and sizes
// as typed, marker lines, the names of numbered files, and the video
// clock that turns timestamp gaps into dropped frames.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include "MarkerLine.h"
#include "Quantities.h"
#include "SegmentNames.h"
#include "Timing.h"

namespace sandrel::record {
namespace {

TEST(RecordParts, DurationsAndSizes) {
  struct Case {
    const char *text;
    double seconds; // < 0: refused
  };
  const Case durations[] = {
      {"90", 90},        {"1.5", 1.5},   {"1.5s", 1.5},   {"250ms", 0.25},
      {"10m", 600},      {"2h", 7200},   {"01:30", 90},   {"1:02:03.5", 3723.5},
      {"", -1},          {"-3", -1},     {"1:60", -1},    {"1.5:00", -1},
      {"1:2:3:4", -1},   {"10x", -1},    {"s", -1},       {"nan", -1},
  };
  for (const Case &c : durations) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseDuration(c.text);
    if (c.seconds < 0) {
      EXPECT_FALSE(parsed);
    } else {
      ASSERT_TRUE(parsed);
      EXPECT_DOUBLE_EQ(*parsed, c.seconds);
    }
  }
  EXPECT_EQ(ParseBytes("0"), 0u);
  EXPECT_EQ(ParseBytes("4096"), 4096u);
  EXPECT_EQ(ParseBytes("64M"), 64u << 20);
  EXPECT_EQ(ParseBytes("1GiB"), 1u << 30);
  EXPECT_EQ(ParseBytes("2kb"), 2048u);
  EXPECT_FALSE(ParseBytes("M"));
  EXPECT_FALSE(ParseBytes("12T"));
  EXPECT_FALSE(ParseBytes("99999999999999999999"));
  EXPECT_FALSE(ParseBytes("17179869184G")); // overflows 64 bits
}

TEST(RecordParts, MarkerLines) {
  struct Case {
    const char *line;
    double seconds; // < 0: no time given
    const char *chapter, *comment, *href, *target;
  };
  const Case cases[] = {
      {"chapter Opening", -1, "Opening", "", "", ""},
      {"Just a title", -1, "Just a title", "", "", ""},
      {"12.5 comment A  remark ", 12.5, "", "A  remark", "", ""},
      {"1:00 link https://example.org/x", 60, "", "", "https://example.org/x", ""},
      {"\t3s target cut-7\r", 3, "", "", "", "cut-7"},
      {"5 chapter 10 seconds in", 5, "10 seconds in", "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::string why;
    const auto marker = ParseMarkerLine(c.line, &why);
    ASSERT_TRUE(marker) << why;
    EXPECT_EQ(marker->seconds.has_value(), c.seconds >= 0);
    if (c.seconds >= 0) {
      EXPECT_DOUBLE_EQ(*marker->seconds, c.seconds);
    }
    EXPECT_EQ(marker->chapter, c.chapter);
    EXPECT_EQ(marker->comment, c.comment);
    EXPECT_EQ(marker->href, c.href);
    EXPECT_EQ(marker->target, c.target);
  }
  std::string why;
  EXPECT_FALSE(ParseMarkerLine("   ", &why));
  EXPECT_TRUE(why.empty());
  for (const char *textless : {"2.5 comment", "5", "chapter"}) {
    EXPECT_FALSE(ParseMarkerLine(textless, &why)) << textless;
    EXPECT_NE(why.find("without text"), std::string::npos) << textless;
  }
}

TEST(RecordParts, SegmentNames) {
  EXPECT_EQ(SegmentPath("cam.avi", 1), "cam-001.avi");
  EXPECT_EQ(SegmentPath("dir.v2/take", 12), "dir.v2/take-012");
  EXPECT_EQ(SegmentPath("/x/.hidden", 3), "/x/.hidden-003");
  EXPECT_EQ(SegmentPath("a.b.avi", 1234), "a.b-1234.avi");
}

TEST(RecordParts, VideoClockFillsGapsAndRestartsAtJumps) {
  // 25 frames a second in a time base of 1/90000: 3600 ticks a frame.
  VideoClock clock(AVRational{1, 90000}, FrameRate{25, 1});
  bool jump = false;
  // Two packets without timestamps, then the first one: frame 2.
  EXPECT_EQ(clock.DroppedBefore(AV_NOPTS_VALUE, 0, 1500, &jump), 0u);
  EXPECT_EQ(clock.DroppedBefore(AV_NOPTS_VALUE, 1, 1500, &jump), 0u);
  EXPECT_EQ(clock.DroppedBefore(1000 + 0, 2, 1500, &jump), 0u);
  EXPECT_EQ(clock.DroppedBefore(1000 + 3600, 3, 1500, &jump), 0u);
  // Jitter of a third of a frame is no gap.
  EXPECT_EQ(clock.DroppedBefore(1000 + 2 * 3600 + 1200, 4, 1500, &jump), 0u);
  // Frames 5 and 6 missing: two dropped before frame 7.
  EXPECT_EQ(clock.DroppedBefore(1000 + 5 * 3600, 5, 1500, &jump), 2u);
  EXPECT_FALSE(jump);
  // A packet behind the count (reordered or late) drops nothing.
  EXPECT_EQ(clock.DroppedBefore(1000 + 4 * 3600, 8, 1500, &jump), 0u);
  // A jump of an hour is a discontinuity: nothing dropped, counted afresh.
  EXPECT_EQ(clock.DroppedBefore(1000 + 90000 * 3600LL, 9, 1500, &jump), 0u);
  EXPECT_TRUE(jump);
  EXPECT_EQ(clock.DroppedBefore(1000 + 90000 * 3600LL + 2 * 3600, 10, 1500, &jump), 1u);
  EXPECT_FALSE(jump);
  EXPECT_EQ(SecondsToFrames(2.0, FrameRate{30000, 1001}), 60u);
}

} // namespace
} // namespace sandrel::record
