// `sandrel repair` run as a person runs it: an unfinished recording with a
// torn tail repaired in place and into a copy, then left alone as finished;
// what is not an unfinished recording, with its exit code and message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KillRecording.h"
#include "support/AviFixtures.h"
#include "Readers.h"
#include "Sandrel.h"
#include "support/TestFiles.h"

namespace sandrel::test {
namespace {

using interop::CommandResult;

CommandResult Tool(const std::vector<std::string> &arguments) {
  std::vector<std::string> command{SANDREL_TOOL_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return interop::RunProgram(command, 60);
}

std::string Contents(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Ten frames of video written and the writer destroyed without Close, the
// last frame then torn in the middle.
void WriteUnfinished(const std::filesystem::path &path) {
  {
    Sandrel writer;
    MainAVIHeader main{};
    main.dwMicroSecPerFrame = 40000;
    const HostPath hostPath = ToHostPath(path);
    ASSERT_EQ(writer.Open(hostPath.c_str(), &main), 0);
    const AVIStreamHeader video = VideoHeader();
    const BITMAPINFOHEADER bitmap =
        Bitmap(kill::Video().width, kill::Video().height);
    ASSERT_EQ(writer.AddStream(nullptr, &video, &bitmap, sizeof bitmap), 0);
    for (uint32_t n = 0; n < 10; ++n) {
      const std::vector<uint8_t> frame = kill::VideoFrame(n);
      ASSERT_EQ(writer.Write(0, frame.data(),
                             static_cast<uint32_t>(frame.size()), TwoCC("db"),
                             AVIIF_KEYFRAME),
                0);
    }
  }
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1000);
}

TEST(RepairCommand, RepairsInPlaceThenLeavesTheFinishedFileAlone) {
  TempDir directory;
  const auto path = directory / "take.avi";
  WriteUnfinished(path);
  ASSERT_EQ(Tool({"check", path.string()}).exitCode, 1)
      << "a torn file is not valid";

  const CommandResult repaired = Tool({"repair", path.string()});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
  EXPECT_NE(repaired.out.find("repaired: 1 segment, stream 0: 9 chunks"),
            std::string::npos)
      << repaired.out;
  EXPECT_EQ(repaired.err, "") << "no progress line when stderr is no terminal";
  const CommandResult check = Tool({"check", path.string()});
  EXPECT_EQ(check.exitCode, 0) << check.out;

  const std::string finished = Contents(path);
  const CommandResult again = Tool({"repair", path.string()});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.out.find("already finished"), std::string::npos) << again.out;
  EXPECT_EQ(Contents(path), finished);
}

TEST(RepairCommand, RepairsIntoACopyAndKeepsTheOriginal) {
  TempDir directory;
  const auto path = directory / "take.avi";
  const auto copy = directory / "fixed.avi";
  WriteUnfinished(path);
  const std::string original = Contents(path);
  const CommandResult repaired =
      Tool({"repair", path.string(), "-o", copy.string()});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
  EXPECT_EQ(Contents(path), original);
  EXPECT_EQ(Tool({"check", copy.string()}).exitCode, 0);
  // The copy is what the repair in place makes of the file.
  ASSERT_EQ(Tool({"repair", path.string()}).exitCode, 0);
  EXPECT_EQ(Contents(copy), Contents(path));
  // A finished file asked for under another name is copied there, so that
  // `repair F -o OUT && play OUT` works whatever F was.
  const auto again = directory / "again.avi";
  const CommandResult finished =
      Tool({"repair", path.string(), "-o", again.string()});
  EXPECT_EQ(finished.exitCode, 0) << finished.err;
  EXPECT_EQ(Contents(again), Contents(path));
}

TEST(RepairCommand, AnOutputThatIsTheInputAndAFinishedFileCutShort) {
  TempDir directory;
  const auto path = directory / "take.avi";
  WriteUnfinished(path);
  // The output names the input: repaired in place, not emptied.
  const CommandResult same = Tool(
      {"repair", path.string(), "-o", (directory / "." / "take.avi").string()});
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(Tool({"check", path.string()}).exitCode, 0);

  // Finished, then cut short: refused, with nothing written anywhere.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 100);
  const std::string cut = Contents(path);
  const auto copy = directory / "copy.avi";
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"repair", path.string()},
        std::vector<std::string>{"repair", path.string(), "-o",
                                 copy.string()}}) {
    const CommandResult refused = Tool(command);
    EXPECT_EQ(refused.exitCode, 3) << refused.err;
    EXPECT_NE(refused.err.find("cut short"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(Contents(path), cut);
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST(RepairCommand, WhatIsNoUnfinishedRecordingIsLeftAlone) {
  TempDir directory;
  struct Case {
    std::string name;
    std::string bytes; // empty: the file does not exist
    int exitCode;
    std::string message;
  };
  std::string torn = std::string("RIFF\x04\0\0\0JUNQ", 12) +
                     std::string("LIST\x10\0\0\0hdrl", 12) +
                     std::string(40, 'x');
  const std::vector<Case> cases = {
      {"missing.avi", "", 2, "No such file or directory"},
      {"notes.txt", "just some text, not a RIFF file at all", 2,
       "not an unfinished recording"},
      {"sound.wav",
       std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(32, '\0'), 2,
       "not an unfinished recording"},
      {"torn.avi", torn, 1, "damaged beyond the provisional header"},
  };
  for (const Case &c : cases) {
    const auto path = directory / c.name;
    if (!c.bytes.empty()) {
      std::ofstream(path, std::ios::binary) << c.bytes;
    }
    const CommandResult result = Tool({"repair", path.string()});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
    EXPECT_NE(result.err.find(c.message), std::string::npos)
        << c.name << ": " << result.err;
    if (!c.bytes.empty()) {
      EXPECT_EQ(Contents(path), c.bytes) << c.name << " was changed";
    }
  }
}

} // namespace
} // namespace sandrel::test
