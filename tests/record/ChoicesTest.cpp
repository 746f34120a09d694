// What `sandrel record` writes besides a plain copy: the streams it can
// carry (the others skipped with a warning naming them, --map choosing),
// an input it cannot read, a recording stopped by the file size limit and
// finished with what it holds, and a recording in pieces.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RecordRun.h"
#include "support/TestFiles.h"

namespace sandrel::test::record {
namespace {

// Both programs must be on the path, and a test skips when either is missing, so a machine without
// them reports skips and not failures.
bool HasFfmpeg() {
  return !interop::FindOnPath("ffmpeg").empty() &&
         !interop::FindOnPath("ffprobe").empty();
}

// Two generated sources, the picture as ffmpeg's input 0 and the tone as input 1. Each test copies
// the list and appends to it, so a file added with a further -i becomes input 2, the number that
// "-map 2" and "-map_chapters 2" below rely on. Neither source ends by itself: every use has to
// add -t.
const std::vector<std::string> kPictureAndTone = {
    "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
    "sine=frequency=440:sample_rate=8000"};

TEST(RecordChoices, SkipsWhatAviCannotCarryAndMapsStreams) {
  if (!HasFfmpeg())
    GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const auto subtitles = dir / "subtitles.srt";
  std::ofstream(subtitles) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n";
  const auto input = dir / "input.mkv";
  std::vector<std::string> make = kPictureAndTone;
  // The explicit maps fix the stream order as picture 0, tone 1, subtitles 2, and the warning
  // checked below names the subtitles by that number.
  make.insert(make.end(), {"-i", subtitles.string(), "-map", "0", "-map", "1",
                           "-map", "2", "-t", "1", "-c:v", "mjpeg", "-c:a",
                           "pcm_s16le", "-c:s", "srt", input.string()});
  ASSERT_TRUE(Ffmpeg(make));

  const auto all = dir / "all.avi";
  const CommandResult r = Sandrel({"record", "-q", all.string(), input.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The warning has to reach stderr even under -q, and a skipped stream leaves the exit code at 0.
  EXPECT_NE(r.err.find("input stream 2 (subtitle subrip) skipped: AVI carries "
                       "no subtitle streams"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ProbeStreams(all).size(), 2u);

  // The sound alone: a file whose stream 0 is audio.
  const auto sound = dir / "sound.avi";
  const CommandResult a =
      Sandrel({"record", "-q", "--map", "a", sound.string(), input.string()});
  ASSERT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(Sandrel({"check", sound.string()}).exitCode, 0);
  const std::vector<StreamPackets> streams = ProbeStreams(sound);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].type, "audio");
  EXPECT_NEAR(streams[0].last, 1.0, 0.01);

  // The input has a single video stream, v:0, so v:1 selects nothing. The command must then fail
  // without leaving an output file behind.
  const CommandResult none =
      Sandrel({"record", "--map", "v:1", (dir / "x.avi").string(), input.string()});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("--map v:1 matches no stream"), std::string::npos)
      << none.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "x.avi"));

  const CommandResult missing = Sandrel(
      {"record", (dir / "y.avi").string(), (dir / "missing.nut").string()});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos)
      << missing.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "y.avi"));
}

TEST(RecordChoices, LeavesAnExistingFileAndTheInputAlone) {
  if (!HasFfmpeg())
    GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const auto input = dir / "input.avi";
  std::vector<std::string> make = kPictureAndTone;
  make.insert(make.end(), {"-t", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le",
                           input.string()});
  ASSERT_TRUE(Ffmpeg(make));
  const auto size = std::filesystem::file_size(input);
  const auto earlier = dir / "earlier.avi";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // tool looks at the file.
  std::ofstream(earlier) << "an earlier take";
  const CommandResult kept = Sandrel({"record", earlier.string(), input.string()});
  EXPECT_EQ(kept.exitCode, 2);
  EXPECT_NE(kept.err.find("exists (-y replaces it)"), std::string::npos) << kept.err;
  // The text written above is 15 bytes long; the same size afterwards shows that the refused run
  // did not truncate the file.
  EXPECT_EQ(std::filesystem::file_size(earlier), 15u);
  const CommandResult replaced =
      Sandrel({"record", "-q", "-y", earlier.string(), input.string()});
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_EQ(Sandrel({"check", earlier.string()}).exitCode, 0);
  // The extra "." makes the two paths differ as text though they name one file, so comparing
  // strings would not be enough. With -y given, the refusal must come from the check against the
  // input and not from the one for existing files.
  const CommandResult over = Sandrel(
      {"record", "-y", (dir / "." / "input.avi").string(), input.string()});
  EXPECT_EQ(over.exitCode, 2);
  EXPECT_NE(over.err.find("it is the input"), std::string::npos) << over.err;
  EXPECT_EQ(std::filesystem::file_size(input), size);
}

TEST(RecordChoices, StopsAtTheFileSizeLimitWithAFinishedFile) {
  if (!HasFfmpeg())
    GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const auto input = dir / "input.nut";
  std::vector<std::string> make = kPictureAndTone;
  make.insert(make.end(), {"-t", "10", "-c:v", "mjpeg", "-c:a", "pcm_s16le",
                           input.string()});
  ASSERT_TRUE(Ffmpeg(make));
  // The limit is set in a shell that then becomes the tool through exec, so it binds neither this
  // process nor the ffmpeg run above, and the exit code is the tool's own.
  const auto output = dir / "limited.avi";
  // About 400 KB of the input's 860 KB (ulimit -f counts blocks of 1 KiB).
  const CommandResult r = interop::RunProgram(
      {"bash", "-c", "ulimit -f 400 && exec \"$0\" record -q \"$1\" \"$2\"",
       SANDREL_TOOL_PROGRAM, output.string(), input.string()},
      120);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("file size limit"), std::string::npos) << r.err;
  const CommandResult check = Sandrel({"check", output.string()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  const std::vector<StreamPackets> in = ProbeStreams(input);
  const std::vector<StreamPackets> out = ProbeStreams(output);
  ASSERT_EQ(out.size(), in.size());
  for (size_t n = 0; n < in.size(); ++n) {
    // Ten seconds at 25 frames a second make 250 pictures, so more than 62 must have been kept.
    // The limit admits nearly half of the input's bytes, which leaves a quarter as a loose lower
    // bound.
    EXPECT_GT(out[n].packets.size(), in[n].packets.size() / 4);
    // This must stop the test on failure: std::equal below reads as many packets from the input as
    // the output has, and would run past the input's end if the output had more.
    ASSERT_LT(out[n].packets.size(), in[n].packets.size());
    EXPECT_TRUE(std::equal(out[n].packets.begin(), out[n].packets.end(),
                           in[n].packets.begin()));
  }
}

TEST(RecordChoices, PiecesBeginAtKeyFramesAndHoldEveryPacket) {
  if (!HasFfmpeg())
    GTEST_SKIP() << "ffmpeg is not installed";
  if (!HasEncoder("libx264"))
    GTEST_SKIP() << "ffmpeg has no libx264";
  TempDir dir;
  const auto chapters = dir / "chapters.txt";
  std::ofstream(chapters) << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\n"
                             "START=1500\nEND=2000\ntitle=Later\n";
  const auto input = dir / "input.nut";
  std::vector<std::string> make = kPictureAndTone;
  // A key frame every 0.6 s: the pieces begin at 1.2 s and 2.4 s.
  make.insert(make.end(), {"-i", chapters.string(), "-map", "0", "-map", "1",
                           "-map_chapters", "2", "-t", "3", "-c:v", "libx264",
                           "-g", "15", "-bf", "2", "-preset", "veryfast",
                           "-c:a", "pcm_s16le", input.string()});
  ASSERT_TRUE(Ffmpeg(make));
  // Key frames lie at 0, 0.6, 1.2, 1.8 and 2.4 s. The first at least 1 s into the recording is
  // 1.2, and the first at least 1 s after that is 2.4, so 3 s of input give three pieces.
  const CommandResult r =
      Sandrel({"record", "-q", "--segment-every", "1", (dir / "take.avi").string(),
               input.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<StreamPackets> in = ProbeStreams(input);
  // One list per input stream, filled piece by piece in the order of the names. Comparing it with
  // the input's packets afterwards shows any packet lost, repeated or reordered at a cut.
  std::vector<std::vector<Packet>> joined(in.size());
  const char *names[] = {"take-001.avi", "take-002.avi", "take-003.avi"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    const auto piece = dir / name;
    EXPECT_EQ(Sandrel({"check", piece.string()}).exitCode, 0);
    const std::vector<StreamPackets> out = ProbeStreams(piece);
    // The loop below indexes the joined lists, sized by the input's streams, with this piece's
    // stream numbers, so the counts have to agree first.
    ASSERT_EQ(out.size(), in.size());
    ASSERT_FALSE(out[0].packets.empty());
    EXPECT_TRUE(out[0].packets.front().key);
    for (size_t n = 0; n < out.size(); ++n)
      joined[n].insert(joined[n].end(), out[n].packets.begin(), out[n].packets.end());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "take-004.avi"));
  for (size_t n = 0; n < in.size(); ++n)
    EXPECT_EQ(joined[n], in[n].packets) << "stream " << n;
  // The chapter lies in the second piece, timed from its start (1.2 s of
  // the recording, whose time 0 is the input's first packet).
  double inStart = 1e300;
  // The earliest first packet of either stream is the recording's time 0; the huge starting value
  // gives way to the first real time.
  for (const StreamPackets &s : in)
    inStart = std::min(inStart, s.first);
  const Json first = Json::parse(
      Sandrel({"markers", (dir / names[0]).string()}).out, nullptr, false);
  const Json second = Json::parse(
      Sandrel({"markers", (dir / names[1]).string()}).out, nullptr, false);
  EXPECT_TRUE(first["markers"].empty()) << first.dump();
  ASSERT_EQ(second["markers"].size(), 1u) << second.dump();
  EXPECT_EQ(second["markers"][0]["chapter"], "Later");
  // Marker times are in milliseconds. With an input starting at 0 the chapter is expected at 1500
  // - 1200 = 300; with one starting at 0.08 s, at 220.
  EXPECT_NEAR(second["markers"][0]["time"].get<double>(),
              1500 - inStart * 1000 - 1200, 1.0);
}

} // namespace
} // namespace sandrel::test::record
