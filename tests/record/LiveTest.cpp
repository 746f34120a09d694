// Live recordings (ffmpeg -re into `sandrel record`): SIGINT finishes the
// file, which needs no repair, and a marker line written into the FIFO
// during the recording is in the file at its time; keys pressed on a
// terminal add a marker and stop the recording; a recording killed with
// SIGKILL is repaired by `sandrel repair` with all but its last second.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RecordRun.h"
#include "support/TestFiles.h"

namespace sandrel::test::record {
namespace {

using std::chrono::milliseconds;

bool HasFfmpeg() {
  return !interop::FindOnPath("ffmpeg").empty() &&
         !interop::FindOnPath("ffprobe").empty();
}

// A live source of twenty seconds: MJPEG pictures and PCM sound.
const std::vector<std::string> kLiveSource = {
    "-f",   "lavfi", "-i",   "testsrc=size=160x120:rate=25",
    "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=8000",
    "-t",   "20",    "-c:v", "mjpeg",
    "-c:a", "pcm_s16le"};

template <double Seconds> bool Reached(const Json &event) {
  return event["seconds"].get<double>() >= Seconds;
}

const Json *MarkerNamed(const Json &markers, const std::string &field,
                        const std::string &text) {
  for (const Json &m : markers["markers"]) {
    if (m.contains(field) && m[field] == text)
      return &m;
  }
  return nullptr;
}

TEST(RecordLive, SigintFinishesTheFileAndFifoMarkersLandAtTheirTime) {
  if (!HasFfmpeg())
    GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const auto fifo = dir / "markers";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto output = dir / "live.avi";
  LiveRecording live(kLiveSource,
                     {"--markers-from", fifo.string(), output.string()});
  const auto before = live.WaitFor("progress", milliseconds(15000), Reached<1.0>);
  ASSERT_TRUE(before) << "no progress from the recording";
  {
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string lines = "chapter Live\n2.5 comment Given time\n";
    ASSERT_EQ(write(fd, lines.data(), lines.size()),
              static_cast<ssize_t>(lines.size()));
    close(fd);
  }
  const auto marker = live.WaitFor("marker", milliseconds(5000), [](const Json &e) {
    return e.value("chapter", "") == "Live";
  });
  ASSERT_TRUE(marker);
  // Timed at the recording time when the line arrived.
  const double at = (*marker)["seconds"].get<double>();
  EXPECT_GE(at, (*before)["seconds"].get<double>());
  EXPECT_LE(at, (*before)["seconds"].get<double>() + 1.5);
  ASSERT_TRUE(live.WaitFor("progress", milliseconds(10000), Reached<2.0>));
  live.Signal(SIGINT);
  const int status = live.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_FALSE(live.Events().empty());
  const Json &end = live.Events().back();
  EXPECT_EQ(end["event"], "end");
  EXPECT_EQ(end["reason"], "stopped by SIGINT");
  EXPECT_EQ(end["finished"], true);

  // Finished as it stands: no repair.
  const CommandResult check = Sandrel({"check", output.string()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  const Json markers =
      Json::parse(Sandrel({"markers", output.string()}).out, nullptr, false);
  const Json *live1 = MarkerNamed(markers, "chapter", "Live");
  const Json *given = MarkerNamed(markers, "comment", "Given time");
  ASSERT_NE(live1, nullptr) << markers.dump();
  ASSERT_NE(given, nullptr) << markers.dump();
  EXPECT_EQ((*live1)["time"], (*marker)["time"]);
  EXPECT_EQ((*given)["time"], 2500);
  // Every frame the end event counts is in the file.
  const std::vector<StreamPackets> out = ProbeStreams(output);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].packets.size(), end["frames"].get<size_t>());
}

TEST(RecordLive, KeysOnATerminalAddAMarkerAndStop) {
  if (!HasFfmpeg() || interop::FindOnPath("script").empty())
    GTEST_SKIP() << "ffmpeg or script (util-linux) is not installed";
  TempDir dir;
  const auto media = dir / "media";
  ASSERT_EQ(mkfifo(media.c_str(), 0600), 0);
  const auto output = dir / "keys.avi";
  // ffmpeg writes into a FIFO that sandrel reads as its INPUT; script gives
  // sandrel a terminal, whose keys are m, then q.
  const CommandResult r = interop::RunProgram(
      {"sh", "-c",
       "ffmpeg -v error -nostdin -re -f lavfi -i testsrc=size=160x120:rate=25 "
       "-t 20 -c:v mjpeg -f nut -y \"$2\" 2>/dev/null & "
       "(sleep 1.5; printf m; sleep 1; printf q; sleep 1) | "
       "script -qec \"'$0' record --json '$1' '$2'\" /dev/null; wait",
       SANDREL_TOOL_PROGRAM, output.string(), media.string()},
      60);
  ASSERT_FALSE(r.timedOut);
  Json marker, end;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const Json event = Json::parse(line, nullptr, false);
    if (event.is_object() && event["event"] == "marker")
      marker = event;
    if (event.is_object() && event["event"] == "end")
      end = event;
  }
  ASSERT_TRUE(marker.is_object()) << r.out << r.err;
  EXPECT_EQ(marker["source"], "key");
  EXPECT_EQ(marker["chapter"], "Marker 1");
  ASSERT_TRUE(end.is_object()) << r.out;
  EXPECT_EQ(end["reason"], "stopped by the q key");
  EXPECT_EQ(end["finished"], true);
  EXPECT_EQ(Sandrel({"check", output.string()}).exitCode, 0);
  const Json markers =
      Json::parse(Sandrel({"markers", output.string()}).out, nullptr, false);
  const Json *kept = MarkerNamed(markers, "chapter", "Marker 1");
  ASSERT_NE(kept, nullptr) << markers.dump();
  EXPECT_EQ((*kept)["time"], marker["time"]);
}

TEST(RecordLive, SigkillLeavesAllButTheLastSecondToRepair) {
  if (!HasFfmpeg())
    GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const auto input = dir / "input.nut";
  std::vector<std::string> make = kLiveSource;
  make[make.size() - 5] = "10"; // -t 10
  make.insert(make.end(), {"-f", "nut", input.string()});
  ASSERT_TRUE(Ffmpeg(make));
  const auto output = dir / "killed.avi";
  // The recording time that had reached the file more than a second before
  // the kill: the latest progress event read that long before it (each
  // event reports what was written when it was sent).
  double safe = -1;
  {
    LiveRecording live({"-i", input.string(), "-c", "copy"}, {output.string()});
    ASSERT_TRUE(live.WaitFor("progress", milliseconds(15000), Reached<2.0>))
        << "no progress from the recording";
    // Recording goes on for more than a second past that event.
    const auto killed = std::chrono::steady_clock::now() + milliseconds(1500);
    while (std::chrono::steady_clock::now() < killed) {
      live.NextEvent(std::chrono::duration_cast<milliseconds>(
          killed - std::chrono::steady_clock::now()));
    }
    live.Signal(SIGKILL);
    const int status = live.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    for (size_t i = 0; i < live.Events().size(); ++i) {
      if (live.Events()[i]["event"] == "progress" &&
          live.EventTimes()[i] <= killed - milliseconds(1200)) {
        safe = std::max(safe, live.Events()[i]["seconds"].get<double>());
      }
    }
  }
  ASSERT_GE(safe, 2.0);
  const Json unfinished = Json::parse(
      Sandrel({"check", "--json", output.string()}).out, nullptr, false);
  EXPECT_EQ(unfinished["state"], "unfinished") << unfinished.dump();
  const CommandResult repair = Sandrel({"repair", output.string()});
  ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  const CommandResult check = Sandrel({"check", output.string()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

  // The packets kept are the input's first ones, all that reached the
  // writer more than a second before the kill (what the library held, at
  // most the last second, is lost), give or take the packet that straddles
  // that time (the sound comes in packets of 0.128 s).
  const std::vector<StreamPackets> in = ProbeStreams(input);
  const std::vector<StreamPackets> out = ProbeStreams(output);
  ASSERT_EQ(out.size(), in.size());
  for (size_t n = 0; n < in.size(); ++n) {
    SCOPED_TRACE("stream " + std::to_string(n));
    ASSERT_LE(out[n].packets.size(), in[n].packets.size());
    EXPECT_TRUE(std::equal(out[n].packets.begin(), out[n].packets.end(),
                           in[n].packets.begin()));
    EXPECT_GE(out[n].last, safe - 0.25) << "written a second before: " << safe;
  }
}

} // namespace
} // namespace sandrel::test::record
