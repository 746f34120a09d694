// Files whose header region is large: a recording announced with the
// largest frame count, and sixteen streams of a long recording, on a
// volume for many segments. FFmpeg must open them without a header error
// and seek in them.
#include <gtest/gtest.h>

#include "InteropChecks.h"
#include "support/ByteSource.h"
#include "support/RiffRead.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test::interop {
namespace {

struct BigHeader {
  const char *name;
  uint32_t declaredFrames;
  size_t audioStreams;
};

class BigHeaderFile : public ::testing::TestWithParam<BigHeader> {
protected:
  void SetUp() override {
    Scenario s;
    s.name = GetParam().name;
    s.frames = 100; // four seconds
    s.video = {64, 48, 25};
    s.declaredFrames = GetParam().declaredFrames;
    const uint32_t rates[] = {11025, 22050, 44100, 48000, 8000};
    for (size_t k = 0; k < GetParam().audioStreams; ++k) {
      s.audio.push_back(
          AudioSettings{rates[k % 5], static_cast<uint16_t>(k % 2 + 1),
                        static_cast<uint16_t>(k % 3 == 0 ? 8 : 16),
                        220.0 + 55.0 * static_cast<double>(k)});
    }
    file_ = WriteScenario(s, dir_.path() / "big-header.avi");
    ASSERT_EQ(file_.failure, "");
    DiskFile disk(file_.path);
    report_ = avi::CheckAviStructure(disk);
  }
  ScratchDir dir_;
  WrittenFile file_;
  avi::AviReport report_;
};

TEST_P(BigHeaderFile, FfprobeOpensItWithoutAHeaderErrorAndSeeks) {
  ExpectStructure(file_);
  ASSERT_GT(report_.headerRegionEnd, 2'000'000u)
      << "the volume must allow many segments for a large region";
  EXPECT_GT(report_.fillerChunks, 1u);
  DiskFile disk(file_.path);
  for (uint64_t at = report_.fillerOffset; at < report_.headerRegionEnd;) {
    const ChunkHeader filler = ReadChunkHeader(disk, at);
    ASSERT_EQ(filler.id, "JUNQ") << "at " << at;
    EXPECT_LT(filler.size, 1'000'000u) << "FFmpeg skips it silently";
    at += 8 + uint64_t{filler.size};
  }

  SKIP_WITHOUT("ffprobe");
  ExpectFfprobePackets(file_); // no output on standard error
  // Two seconds in: FFmpeg seeks through the index to frame 50.
  const ProbeResult probe = ProbePackets(file_.path, false, "2%+#1");
  ASSERT_EQ(probe.command.exitCode, 0) << probe.command.err;
  ASSERT_FALSE(probe.packets.empty());
  EXPECT_EQ(probe.packets[0].stream, 0);
  EXPECT_GE(probe.packets[0].pts, 40) << "the seek landed near the start";
}

// The other readers skip the fillers as they skip a single one.
TEST_P(BigHeaderFile, GstreamerReadsEveryBuffer) {
  SKIP_WITHOUT("gst-launch-1.0");
  ExpectGstreamerCounts(file_);
}

TEST_P(BigHeaderFile, MediaInfoCountsTheFrames) {
  SKIP_WITHOUT("mediainfo");
  ExpectMediaInfo(file_);
}

TEST_P(BigHeaderFile, VlcPlaysItToTheEnd) {
  SKIP_WITHOUT_VLC();
  ExpectVlcReads(file_, false);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, BigHeaderFile,
    ::testing::Values(BigHeader{"LargestFrameCount", 0xFFFFFFFFu, 1},
                      BigHeader{"SixteenStreamsOfALongRecording", 1000000, 15}),
    [](const ::testing::TestParamInfo<BigHeader> &info) {
      return std::string(info.param.name);
    });

} // namespace
} // namespace sandrel::test::interop
