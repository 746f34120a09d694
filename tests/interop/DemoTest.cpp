// The demo program: it writes a file that passes the structure checker and
// that FFmpeg reads and decodes without a complaint, takes fractional frame
// rates, shows its progress, and reports failures with the system's reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include "InteropChecks.h"
#include "support/ByteSource.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test::interop {
namespace {

using ::testing::HasSubstr;

// Path of the demo program, set at build time. The tests start it as a separate process and judge
// it by its exit code, its two output streams and the file it leaves.
const std::string kDemo = SANDREL_DEMO_PROGRAM;

TEST(Demo, WritesAFileThatPassesTheCheckerAndFfmpeg) {
  ScratchDir dir;
  const auto path = dir.path() / "demo.avi";
  // Three seconds at 30 frames a second give the 90 video chunks checked below.
  const CommandResult run = RunProgram(
      {kDemo, "-o", path.string(), "-d", "3", "-s", "178x100", "-r", "30"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(path.string()));
  EXPECT_THAT(run.out, HasSubstr("ffplay"));

  const avi::AviReport report = CheckedFile(path);
  ASSERT_EQ(report.streams.size(), 2u);
  EXPECT_EQ(report.streams[0].header.fccType, avi::Fourcc("vids"));
  EXPECT_EQ(report.streams[0].chunks.size(), 90u);
  EXPECT_EQ(report.streams[1].header.fccType, avi::Fourcc("auds"));
  // Three seconds of 48000 sample blocks of 4 bytes each: 576,000 bytes.
  EXPECT_EQ(report.streams[1].TotalBytes(), 3u * 48000 * 4);
  EXPECT_EQ(report.main.width, 178u);
  EXPECT_EQ(report.main.height, 100u);
  ASSERT_EQ(report.markers.size(), 3u);
  EXPECT_EQ(report.markers[0].chapter, "Introduction");
  EXPECT_EQ(report.markers[1].chapter, "Middle");
  EXPECT_EQ(report.markers[2].chapter, "Finale");
  // Times are in milliseconds: the last marker starts at 2000 and lasts 1000, so it ends with the
  // three-second file.
  EXPECT_EQ(report.markers[2].time, 2000);
  EXPECT_EQ(report.markers[2].duration, 1000);

  // This stands after the structure checks so that they still run, and can still fail the test, on
  // a machine without FFmpeg.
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

TEST(Demo, FractionalRateAndProgressLine) {
  ScratchDir dir;
  const auto path = dir.path() / "ntsc.avi";
  // One second at 30000/1001, about 29.97 frames a second, comes to 30 whole frames.
  const CommandResult run =
      RunProgram({kDemo, "-o", path.string(), "-d", "1", "-s", "32x24", "-r",
                  "30000/1001", "--progress"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("30 frames of 32x24 at 30000/1001 fps"));
  // The line is redrawn in place and ends with the last frame.
  EXPECT_THAT(run.err, HasSubstr("\r  30/30 frames  "));
  EXPECT_THAT(run.err, HasSubstr(" MB/s  0:00 left"));
  EXPECT_EQ(run.err.back(), '\n');

  const avi::AviReport report = CheckedFile(path);
  ASSERT_EQ(report.streams.size(), 2u);
  EXPECT_EQ(report.streams[0].header.rate, 30000u);
  EXPECT_EQ(report.streams[0].header.scale, 1001u);
  // The sound follows the length of the frames, not the second asked for: 1.001 s is 48 blocks
  // more than 48000.
  EXPECT_EQ(report.streams[0].chunks.size(), 30u);
  // 30 frames of 1001/30000 s: 48048 sample blocks.
  EXPECT_EQ(report.streams[1].TotalBytes(), 48048u * 4);
}

TEST(Demo, FailuresNameTheSystemsReason) {
  const CommandResult missing =
      RunProgram({kDemo, "-o", "/nonexistent/dir/x.avi", "-d", "1"});
  EXPECT_EQ(missing.exitCode, 1);
  // The whole of standard error is compared, so an extra line of output would fail this too.
  EXPECT_EQ(missing.err, "sandrel_demo: cannot create /nonexistent/dir/x.avi: "
                         "No such file or directory\n");

  // A full volume: a 1 MiB tmpfs, which only root may mount.
  ScratchDir dir;
  // The mount is tried only as root, and a refused mount, as in a restricted container, skips the
  // rest as well.
  if (geteuid() != 0 ||
      mount("sandrel-demo", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  }
  // Ten seconds of sound alone take 1,920,000 bytes, more than the 1,048,576 of the volume, so the
  // disk fills whatever the picture size.
  const CommandResult full =
      RunProgram({kDemo, "-o", (dir.path() / "x.avi").string(), "-d", "10"});
  // Unmounted before the checks and before dir goes out of scope, since a directory cannot be
  // removed while something is mounted on it.
  umount(dir.path().c_str());
  EXPECT_EQ(full.exitCode, 1);
  // Either kind of chunk may be the one that no longer fits, so the sound part is optional. The
  // pattern must match the entire text.
  EXPECT_THAT(full.err,
              ::testing::MatchesRegex(
                  "sandrel_demo: writing (the sound of )?frame [0-9]+ "
                  "failed: No space left on device\n"
                  "sandrel_demo: .*x.avi is finished with the [0-9]+ frames "
                  "written before that\n"));
}

TEST(Demo, ExplainsItselfAndRefusesBadArguments) {
  const CommandResult help = RunProgram({kDemo, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, HasSubstr("--duration"));
  EXPECT_THAT(help.out, HasSubstr("--size"));
  // The first element names its type so that the list's type can be deduced; the others convert to
  // it. Each entry has an option at index 1, which labels a failure.
  for (const std::vector<std::string> &bad :
       {std::vector<std::string>{kDemo, "--size", "12"},
        {kDemo, "--duration", "-1"},
        {kDemo, "--fps", "0"},
        {kDemo, "--fps", "30000/0"},
        {kDemo, "--fps", "1/2"},
        {kDemo, "--output"},
        {kDemo, "--frobnicate"}}) {
    const CommandResult run = RunProgram(bad);
    EXPECT_EQ(run.exitCode, 1) << bad[1];
    EXPECT_THAT(run.err, HasSubstr("sandrel_demo:")) << bad[1];
  }
}

} // namespace
} // namespace sandrel::test::interop
