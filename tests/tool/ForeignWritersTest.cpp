// sandrel check and inspect on files other writers make, each made in the
// test by the program that writes it: FFmpeg (a small file, an OpenDML
// file, a file written to a pipe), GStreamer's avimux (video, audio only,
// OpenDML), mencoder (a small file and an OpenDML one) and VLC's transcode.
// Each is valid; what readers tolerate in them comes out as warnings.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "InteropChecks.h"
#include "SampleFiles.h"
#include "ToolRun.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace sandrel::test::interop {
namespace {

using Json = nlohmann::json;

struct Writer {
  const char *name;
  std::vector<const char *> programs; // all needed, else the test skips
  /// The command line that writes OUT (and reads IN, a small MJPEG and PCM
  /// file FFmpeg writes first, or BIG, a 1280x720 MJPEG file of 500 frames).
  std::vector<std::string> command;
  size_t segments;
  int64_t videoChunks; // -1: no video stream
  int64_t audioChunks; // -1: no audio stream, 0: not checked
  const char *warning; // a warning code the file must get, or null for none
};

std::ostream &operator<<(std::ostream &out, const Writer &w) {
  return out << w.name;
}

const std::vector<std::string> kSmallSource = {
    "ffmpeg", "-v",       "error", "-y",
    "-f",     "lavfi",    "-i",    "testsrc=size=64x48:rate=25",
    "-f",     "lavfi",    "-i",    "sine=frequency=440:sample_rate=8000",
    "-t",     "2",        "-c:v",  "mjpeg",
    "-c:a",   "pcm_s16le"};

const Writer kWriters[] = {
    {"FfmpegMjpegAndPcm", {"ffmpeg"}, {"cp", "IN", "OUT"}, 1, 50, 16, nullptr},
    {"FfmpegOpenDml",
     {"ffmpeg"},
     {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
      "color=size=1920x1080:rate=25", "-frames:v", "180", "-c:v", "rawvideo",
      "-pix_fmt", "bgr24", "OUT"},
     2,
     180,
     -1,
     nullptr},
    // Written to a pipe: no size is filled in, no 'idx1' is written.
    {"FfmpegThroughAPipe",
     {"ffmpeg", "sh"},
     {"sh", "-c", "ffmpeg -v error -y -i IN -c copy -f avi pipe:1 > OUT"},
     1,
     50,
     16,
     "unknown-size"},
    {"GstreamerVideo",
     {"gst-launch-1.0"},
     {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=50", "!",
      "video/x-raw,width=64,height=48,framerate=25/1", "!", "jpegenc", "!",
      "avimux", "!", "filesink", "location=OUT"},
     1,
     50,
     -1,
     nullptr},
    // No 'idx1', and AVIF_HASINDEX clear.
    {"GstreamerAudioOnly",
     {"gst-launch-1.0"},
     {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=20", "!",
      "audio/x-raw,rate=8000,channels=1,format=S16LE", "!", "avimux", "!",
      "filesink", "location=OUT"},
     1,
     -1,
     20,
     nullptr},
    {"GstreamerOpenDml",
     {"gst-launch-1.0"},
     {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=800", "!",
      "video/x-raw,format=I420,width=1280,height=720,framerate=25/1", "!",
      "avimux", "!", "filesink", "location=OUT"},
     2,
     800,
     -1,
     nullptr},
    {"Mencoder",
     {"ffmpeg", "mencoder"},
     {"mencoder", "-really-quiet", "IN", "-ovc", "copy", "-oac", "pcm", "-o",
      "OUT"},
     1,
     50,
     0,
     nullptr},
    // Both standard index chunks at the end of the file, the first counted
    // from its first chunk's data (dwOffset 0), 'dmlh' short of the total.
    {"MencoderOpenDml",
     {"ffmpeg", "mencoder"},
     {"mencoder", "-really-quiet", "BIG", "-ovc", "raw", "-vf", "format=bgr24",
      "-nosound", "-o", "OUT"},
     2,
     500,
     -1,
     "total-frames"},
    // VLC's audio dwLength counts packets, not samples.
    {"VlcTranscode",
     {"ffmpeg", "cvlc"},
     {"cvlc", "-I", "dummy", "IN", "--sout",
      "#transcode{vcodec=mp2v,acodec=s16l}:std{access=file,mux=avi,dst=OUT}",
      "vlc://quit"},
     1,
     48,
     0,
     "length"},
};

class ForeignWriter : public ::testing::TestWithParam<Writer> {};

TEST_P(ForeignWriter, CheckPassesItAndInspectCountsItsChunks) {
  const Writer &w = GetParam();
  for (const char *program : w.programs)
    SKIP_WITHOUT(program);
  ScratchDir dir;
  const std::string in = (dir / "in.avi").string();
  const std::string big = (dir / "big.avi").string();
  const std::string out = (dir / "out.avi").string();
  const auto uses = [&](const std::string &name) {
    for (const std::string &a : w.command) {
      if (a.find(name) != std::string::npos)
        return true;
    }
    return false;
  };
  if (uses("IN")) {
    std::vector<std::string> make = kSmallSource;
    make.push_back(in);
    const CommandResult r = RunProgram(make, 120);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  if (uses("BIG")) {
    const CommandResult r =
        RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=1280x720:rate=25", "-frames:v", "500", "-c:v",
                    "mjpeg", "-q:v", "10", big},
                   300);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::vector<std::string> command;
#if !defined(_WIN32)
  if (w.command[0] == "cvlc") {
    // VLC will not run as root: as nobody, with a HOME of its own.
    SKIP_WITHOUT_VLC();
    if (geteuid() == 0)
      command = {"runuser", "-u", "nobody", "--"};
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(in, std::filesystem::perms::all);
    command.insert(command.end(), {"env", "HOME=" + dir.path().string()});
  }
#endif
  for (std::string a : w.command) {
    for (const auto &[name, value] :
         {std::pair<std::string, std::string>{"OUT", out},
          {"IN", in},
          {"BIG", big}}) {
      for (auto at = a.find(name); at != std::string::npos;
           at = a.find(name, at + value.size()))
        a.replace(at, name.size(), value);
    }
    command.push_back(a);
  }
  const CommandResult made = RunProgram(command, 300);
  ASSERT_TRUE(std::filesystem::exists(out)) << made.out << made.err;
  std::filesystem::remove(big);

  const CommandResult check = Sandrel({"check", "--json", out});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  const Json c = JsonOf(check);
  ASSERT_TRUE(c.is_object()) << check.out;
  EXPECT_EQ(c["state"], "valid") << check.out;
  if (w.warning != nullptr) {
    EXPECT_TRUE(HasCode(c["warnings"], w.warning)) << check.out;
  } else {
    EXPECT_TRUE(c["warnings"].empty()) << check.out;
  }

  // From the indexes (the headers alone), and from the walk of every chunk
  // (a file without an index has its counts only from the walk).
  for (const bool chunks : {false, true}) {
    std::vector<std::string> arguments{"inspect", "--json", out};
    if (chunks)
      arguments.push_back("--chunks");
    const CommandResult inspect = Sandrel(arguments);
    EXPECT_EQ(inspect.exitCode, 0) << inspect.err;
    const Json j = JsonOf(inspect);
    ASSERT_TRUE(j.is_object()) << inspect.out;
    if (!chunks && j["idx1Entries"] == 0 && j["standardIndexes"].empty())
      continue; // no index to count from
    EXPECT_EQ(j["segments"].size(), w.segments) << chunks;
    if (w.segments > 1) {
      EXPECT_TRUE(j["openDml"].get<bool>()) << chunks;
    }
    // By type: VLC puts its streams in either order.
    const auto stream = [&](const char *type) -> Json {
      for (const Json &s : j["streams"]) {
        if (s["type"] == type)
          return s;
      }
      return Json::object();
    };
    EXPECT_EQ(j["streams"].size(),
              (w.videoChunks >= 0 ? 1u : 0u) + (w.audioChunks >= 0 ? 1u : 0u));
    if (w.videoChunks >= 0) {
      EXPECT_EQ(stream("vids")["chunks"], w.videoChunks) << chunks;
    }
    if (w.audioChunks >= 0) {
      const Json audio = stream("auds");
      EXPECT_GT(audio["sampleRate"], 0);
      EXPECT_GT(audio["channels"], 0);
      if (w.audioChunks > 0) {
        EXPECT_EQ(audio["chunks"], w.audioChunks) << chunks;
      }
    }
    EXPECT_GT(j["duration"].get<double>(), 1.0) << chunks;
  }
}

INSTANTIATE_TEST_SUITE_P(Tool, ForeignWriter, ::testing::ValuesIn(kWriters),
                         [](const auto &info) { return info.param.name; });

} // namespace
} // namespace sandrel::test::interop
