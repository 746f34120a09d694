// The demo program: it writes a file that passes the structure checker and
// that FFmpeg reads and decodes without a complaint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "InteropChecks.h"
#include "support/ByteSource.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test::interop {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kDemo = SANDREL_DEMO_PROGRAM;

TEST(Demo, WritesAFileThatPassesTheCheckerAndFfmpeg) {
  ScratchDir dir;
  const auto path = dir.path() / "demo.avi";
  const CommandResult run = RunProgram(
      {kDemo, "-o", path.string(), "-d", "3", "-s", "178x100", "-r", "30"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(path.string()));
  EXPECT_THAT(run.out, HasSubstr("ffplay"));

  DiskFile disk(path);
  ASSERT_TRUE(disk.IsOpen());
  const avi::AviReport report = avi::CheckAviStructure(disk);
  EXPECT_THAT(report.errors, IsEmpty()) << report.ErrorText();
  ASSERT_EQ(report.streams.size(), 2u);
  EXPECT_EQ(report.streams[0].header.fccType, avi::Fourcc("vids"));
  EXPECT_EQ(report.streams[0].chunks.size(), 90u);
  EXPECT_EQ(report.streams[1].header.fccType, avi::Fourcc("auds"));
  EXPECT_EQ(report.streams[1].TotalBytes(), 3u * 48000 * 4);
  EXPECT_EQ(report.main.width, 178u);
  EXPECT_EQ(report.main.height, 100u);
  ASSERT_EQ(report.markers.size(), 3u);
  EXPECT_EQ(report.markers[0].chapter, "Introduction");
  EXPECT_EQ(report.markers[1].chapter, "Middle");
  EXPECT_EQ(report.markers[2].chapter, "Finale");
  EXPECT_EQ(report.markers[2].time, 2000);
  EXPECT_EQ(report.markers[2].duration, 1000);

  if (FindOnPath("ffprobe").empty() || FindOnPath("ffmpeg").empty()) {
    GTEST_SKIP()
        << "ffprobe/ffmpeg not installed: the reader checks did not run";
  }
  CommandResult probe;
  EXPECT_THAT(ProbeStreamTypes(path, &probe),
              ::testing::ElementsAre("video", "audio"));
  EXPECT_EQ(probe.err, "") << "ffprobe warned";
  const ProbeResult packets = ProbePackets(path, false);
  EXPECT_EQ(packets.command.err, "") << "ffprobe warned";
  ExpectFfmpegDecodes(path);
}

TEST(Demo, ExplainsItselfAndRefusesBadArguments) {
  const CommandResult help = RunProgram({kDemo, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, HasSubstr("--duration"));
  EXPECT_THAT(help.out, HasSubstr("--size"));
  for (const std::vector<std::string> &bad :
       {std::vector<std::string>{kDemo, "--size", "12"},
        {kDemo, "--duration", "-1"},
        {kDemo, "--fps", "0"},
        {kDemo, "--output"},
        {kDemo, "--frobnicate"}}) {
    const CommandResult run = RunProgram(bad);
    EXPECT_EQ(run.exitCode, 1) << bad[1];
    EXPECT_THAT(run.err, HasSubstr("sandrel_demo:")) << bad[1];
  }
}

} // namespace
} // namespace sandrel::test::interop
