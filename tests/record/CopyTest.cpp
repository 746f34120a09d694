// FFmpeg's outputs piped through `sandrel record` and compared with what
// went in: every packet of every stream with its size, key flag and bytes,
// in order; the input's chapters as markers at their times; a file that
// `sandrel check` calls valid; and streams that end where the input's end,
// within a frame (a gap in the video's timestamps kept as empty frames).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RecordRun.h"
#include "support/TestFiles.h"

namespace sandrel::test::record {
namespace {

struct CopyCase {
  const char *name;
  std::vector<const char *> encoders; // all needed, else the case skips
  std::vector<std::string> ffmpeg;    // the input's streams and codecs
  uint64_t videoChunks;               // stream 0's chunks, empty ones too
};

std::ostream &operator<<(std::ostream &out, const CopyCase &c) {
  return out << c.name;
}

const char kChapters[] = ";FFMETADATA1\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=900\n"
                         "title=Opening\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=900\nEND=2000\n"
                         "title=Zweiter Teil \xc3\xa4\n";

const CopyCase kCases[] = {
    {"H264WithBFramesAndPcm",
     {"libx264"},
     {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=48000", "-i", "CHAPTERS", "-map", "0",
      "-map", "1", "-map_chapters", "2", "-t", "2", "-c:v", "libx264", "-bf",
      "2", "-g", "25", "-preset", "veryfast", "-c:a", "pcm_s16le"},
     50},
    // AAC in NUT comes without a bit rate: it is measured. Its first
    // packet lies half a frame before the video: one empty frame first.
    {"Mpeg4AndAac",
     {"mpeg4", "aac"},
     {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=48000", "-i", "CHAPTERS", "-map", "0",
      "-map", "1", "-map_chapters", "2", "-t", "2", "-c:v", "mpeg4", "-c:a",
      "aac"},
     51},
    // Frames 20 to 24 left out with their timestamps: five empty chunks.
    {"MjpegWithAGapAndMp3",
     {"libmp3lame"},
     {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=44100", "-i", "CHAPTERS", "-map", "0",
      "-map", "1", "-map_chapters", "2", "-t", "2", "-vf",
      "select=not(between(n\\,20\\,24))", "-fps_mode", "passthrough", "-c:v",
      "mjpeg", "-c:a", "libmp3lame", "-b:a", "128k"},
     51}, // the audio starts a frame earlier: the video begins with an empty one
};

class RecordCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(RecordCopy, KeepsEveryPacketChapterAndDuration) {
  const CopyCase &c = GetParam();
  if (interop::FindOnPath("ffmpeg").empty() || interop::FindOnPath("ffprobe").empty())
    GTEST_SKIP() << "ffmpeg is not installed";
  for (const char *encoder : c.encoders) {
    if (!HasEncoder(encoder))
      GTEST_SKIP() << "ffmpeg has no " << encoder;
  }
  TempDir dir;
  const auto chapters = dir / "chapters.txt";
  std::ofstream(chapters) << kChapters;
  std::vector<std::string> args = c.ffmpeg;
  std::replace(args.begin(), args.end(), std::string("CHAPTERS"), chapters.string());
  const auto input = dir / "input.nut";
  args.insert(args.end(), {"-f", "nut", input.string()});
  ASSERT_TRUE(Ffmpeg(args));

  // Through a pipe, as from a live ffmpeg.
  const auto output = dir / "out.avi";
  const CommandResult recorded = interop::RunProgram(
      {"sh", "-c", "cat \"$1\" | \"$0\" record -q \"$2\"", SANDREL_TOOL_PROGRAM,
       input.string(), output.string()},
      120);
  ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
  const CommandResult check = Sandrel({"check", output.string()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

  const std::vector<StreamPackets> in = ProbeStreams(input);
  const std::vector<StreamPackets> out = ProbeStreams(output);
  ASSERT_EQ(in.size(), 2u);
  ASSERT_EQ(out.size(), in.size());
  double inStart = 1e300;
  for (const StreamPackets &s : in)
    inStart = std::min(inStart, s.first);
  const double frame = 1.0 / 25;
  for (size_t n = 0; n < in.size(); ++n) {
    SCOPED_TRACE("stream " + std::to_string(n));
    EXPECT_EQ(out[n].type, in[n].type);
    ASSERT_FALSE(in[n].packets.empty());
    EXPECT_EQ(out[n].packets, in[n].packets); // size, key flag, bytes, order
    // Where the stream ends, from the start of the recording.
    EXPECT_NEAR(out[n].last, in[n].last - inStart, frame + 1e-3);
  }
  ASSERT_TRUE(out[0].duration.has_value());
  EXPECT_NEAR(*out[0].duration, in[0].last - inStart, frame + 1e-3);

  // Stream 0's chunks, the empty frames for the gap included.
  const Json inspect = Json::parse(Sandrel({"inspect", "--json", output.string()}).out,
                                   nullptr, false);
  ASSERT_TRUE(inspect.is_object());
  EXPECT_EQ(inspect["streams"][0]["chunks"], c.videoChunks);

  // The chapters, at their times from the start of the recording.
  const Json markers =
      Json::parse(Sandrel({"markers", output.string()}).out, nullptr, false);
  ASSERT_TRUE(markers.is_object());
  ASSERT_EQ(markers["markers"].size(), 2u);
  EXPECT_EQ(markers["markers"][0]["chapter"], "Opening");
  EXPECT_EQ(markers["markers"][1]["chapter"], "Zweiter Teil \xc3\xa4");
  EXPECT_EQ(markers["markers"][0]["time"], 0);
  EXPECT_NEAR(markers["markers"][1]["time"].get<double>(),
              std::max(0.0, 900 - inStart * 1000), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RecordCopy, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return info.param.name; });

} // namespace
} // namespace sandrel::test::record
