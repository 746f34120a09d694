// examples/encode as a user runs it: real encoders' packets in an AVI file
// that FFmpeg reads back packet for packet, key frame for key frame,
// decodes to the very pictures the example's own decoder made of the
// encoder's packets, and seeks in; GStreamer, MediaInfo and VLC see the
// same streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "InteropChecks.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test::interop {
namespace {

// What the example wrote and decoded itself (its --report file).
struct Report {
  std::vector<std::string> packets; // "KEY SIZE" per video chunk
  std::vector<std::string> frames;  // MD5 per decoded picture
};

Report ReadReport(const std::filesystem::path &path) {
  Report report;
  std::ifstream file(path);
  std::string kind, key, size;
  while (file >> kind) {
    if (kind == "packet" && file >> key >> size) {
      report.packets.push_back(key + " " + size);
    } else if (kind == "frame" && file >> key) {
      report.frames.push_back(key);
    }
  }
  return report;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The MD5s of FFmpeg's decoded pictures (framemd5), in output order.
std::vector<std::string> DecodedHashes(const std::vector<std::string> &head,
                                       const std::filesystem::path &file,
                                       const std::vector<std::string> &tail,
                                       std::string &errors) {
  std::vector<std::string> command = {"ffmpeg", "-v", "error"};
  command.insert(command.end(), head.begin(), head.end());
  command.insert(command.end(), {"-i", file.string(), "-map", "0:v",
                                 "-fps_mode", "passthrough"});
  command.insert(command.end(), tail.begin(), tail.end());
  command.insert(command.end(), {"-f", "framemd5", "-"});
  const CommandResult run = RunProgram(command, 120);
  errors = run.exitCode == 0 ? run.err : "exit " + std::to_string(run.exitCode);
  std::vector<std::string> hashes;
  for (const std::string &line : Lines(run.out)) {
    if (line[0] != '#') {
      const std::string hash = line.substr(line.rfind(',') + 1);
      hashes.push_back(hash.substr(hash.find_first_not_of(' ')));
    }
  }
  return hashes;
}

struct EncodeCase {
  const char *video;
  const char *audio;
  const char *audioCodec; // as ffprobe names it
  int seekSlack;          // frames FFmpeg's seek may land early (B-frames)
  const char *formats;    // as MediaInfo names them: "video frames audio"
};

class EncodeExample : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeExample, FfmpegReadsTheEncodersPacketsAndPictures) {
  const EncodeCase &c = GetParam();
  ScratchDir dir;
  const auto file = dir.path() / "encoded.avi";
  const auto reportFile = dir.path() / "report.txt";
  const CommandResult run =
      RunProgram({SANDREL_ENCODE_PROGRAM, "-v", c.video, "-a", c.audio, "-o",
                  file.string(), "--report", reportFile.string()},
                 120);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Report report = ReadReport(reportFile);
  ASSERT_EQ(report.packets.size(), 50u);
  ASSERT_EQ(report.frames.size(), 50u);

  const avi::AviReport structure = CheckedFile(file);
  ASSERT_EQ(structure.streams.size(), 2u);
  EXPECT_EQ(structure.streams[0].chunks.size(), 50u);
  EXPECT_EQ(structure.markers.size(), 2u);

  SKIP_WITHOUT("ffprobe");
  // Every packet, with its size and key-frame flag, in file order.
  const CommandResult packets = RunProgram(
      {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
       "packet=flags,size", "-of", "csv=p=0", file.string()},
      120);
  ASSERT_EQ(packets.exitCode, 0) << packets.err;
  std::vector<std::string> read;
  for (const std::string &line : Lines(packets.out)) { // "SIZE,FLAGS"
    const size_t comma = line.find(',');
    read.push_back(std::string(line[comma + 1] == 'K' ? "1" : "0") + " " +
                   line.substr(0, comma));
  }
  EXPECT_EQ(read, report.packets);
  const auto keys =
      std::count_if(report.packets.begin(), report.packets.end(),
                    [](const std::string &p) { return p[0] == '1'; });
  if (std::string(c.video) == "h264") {
    EXPECT_EQ(keys, 2) << "a key frame a second, B-frames between";
  } else {
    EXPECT_EQ(keys, 50) << "every MJPEG frame is a key frame";
  }
  const CommandResult audio = RunProgram(
      {"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
       "stream=codec_name", "-of", "csv=p=0", file.string()});
  EXPECT_EQ(audio.out, std::string(c.audioCodec) + "\n");

  SKIP_WITHOUT("ffmpeg");
  std::string errors;
  EXPECT_EQ(DecodedHashes({}, file, {}, errors), report.frames);
  EXPECT_EQ(errors, "");
  // A seek to 1.2 s (frame 30) lands on a key frame and decodes from it to
  // a picture of the stream. AVI has no presentation times, so with
  // B-frames FFmpeg's times run the reorder delay ahead of the pictures.
  const std::vector<std::string> seeked =
      DecodedHashes({"-ss", "1.2"}, file, {"-frames:v", "1"}, errors);
  ASSERT_EQ(seeked.size(), 1u) << errors;
  EXPECT_EQ(errors, "");
  const auto at =
      std::find(report.frames.begin(), report.frames.end(), seeked[0]) -
      report.frames.begin();
  EXPECT_LE(at, 30);
  EXPECT_GE(at, 30 - c.seekSlack) << "picture " << at;

  SKIP_WITHOUT("gst-launch-1.0");
  const GstCount videoBuffers = GstCountPad(file, "video_0");
  EXPECT_EQ(videoBuffers.buffers, 50u) << videoBuffers.command.err;
  const GstCount audioBuffers = GstCountPad(file, "audio_0");
  EXPECT_EQ(audioBuffers.bytes, structure.streams[1].TotalBytes())
      << audioBuffers.command.err;

  SKIP_WITHOUT("mediainfo");
  EXPECT_EQ(MediaInfoInform(file, "Video;%Format% %FrameCount%") + " " +
                MediaInfoInform(file, "Audio;%Format%"),
            std::string(c.formats));

  SKIP_WITHOUT_VLC();
  const VlcReport vlc = VlcRead(file);
  ASSERT_EQ(vlc.declaredStreams, 2) << vlc.command.err;
  EXPECT_TRUE(vlc.reachedEnd);
  ASSERT_EQ(vlc.streams.size(), 2u);
  EXPECT_EQ(vlc.streams[0].indexEntries, 50);
  for (const std::string &line : vlc.lines) {
    EXPECT_EQ(line.find("broken or missing index"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EncodeExample,
    ::testing::Values(EncodeCase{"mjpeg", "pcm", "pcm_s16le", 0, "JPEG 50 PCM"},
                      EncodeCase{"h264", "mp3", "mp3", 2, "AVC 50 MPEG Audio"}),
    [](const auto &info) {
      return std::string(info.param.video) + "_" + info.param.audio;
    });

} // namespace
} // namespace sandrel::test::interop
