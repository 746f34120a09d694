// The README's complete host, built from the README as it stands: it
// writes a file that passes the structure checker, with its streams and
// markers, that FFmpeg decodes with the picture the right way up; the same
// host in C writes the same bytes, the one in Python the same pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "InteropChecks.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test::interop {
namespace {

using ::testing::ElementsAre;

TEST(ReadmeExample, WritesTheFileItDescribesTheRightWayUp) {
  ScratchDir dir;
  const CommandResult run =
      RunProgram({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"",
                  dir.path().string(), SANDREL_README_EXAMPLE});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "60 frames, 14.2 MB\n");

  const auto path = dir.path() / "capture.avi";
  const avi::AviReport report = CheckedFile(path);
  ASSERT_EQ(report.streams.size(), 2u);
  EXPECT_EQ(report.streams[0].header.rate, 30000u);
  EXPECT_EQ(report.streams[0].header.scale, 1001u);
  EXPECT_EQ(report.streams[0].chunks.size(), 60u);
  EXPECT_EQ(report.streams[1].TotalBytes(), 96096u * 4) << "2.002 s of sound";
  ASSERT_EQ(report.markers.size(), 3u);
  EXPECT_EQ(report.markers[1].chapter, "Greeting");
  EXPECT_EQ(report.markers[1].comment, "the middle part");
  EXPECT_EQ(report.markers[2].time, 1400);

  SKIP_WITHOUT("ffmpeg");
  // The first decoded frame as RGB, top line first: white sky above the
  // green field.
  const CommandResult decoded =
      RunProgram({"ffmpeg", "-v", "error", "-i", path.string(), "-frames:v",
                  "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  ASSERT_EQ(decoded.out.size(), 320u * 240 * 3);
  const auto pixel = [&](int x, int y) {
    const size_t at = (static_cast<size_t>(y) * 320 + x) * 3;
    return std::vector<int>{static_cast<uint8_t>(decoded.out[at]),
                            static_cast<uint8_t>(decoded.out[at + 1]),
                            static_cast<uint8_t>(decoded.out[at + 2])};
  };
  EXPECT_THAT(pixel(0, 0), ElementsAre(255, 255, 255)) << "the top is sky";
  EXPECT_THAT(pixel(319, 59), ElementsAre(255, 255, 255));
  EXPECT_THAT(pixel(0, 60), ElementsAre(40, 100, 40)) << "below it the field";
  EXPECT_THAT(pixel(319, 239), ElementsAre(40, 100, 40));
}

// Runs a README host in a directory of its own; returns the bytes of the
// capture.avi it wrote (empty when it failed).
// command may begin with NAME=VALUE settings of its environment.
std::string RunHost(const std::vector<std::string> &command) {
  ScratchDir dir;
  std::vector<std::string> arguments = {
      "/bin/sh", "-c", "cd \"$0\" && exec env \"$@\"", dir.path().string()};
  arguments.insert(arguments.end(), command.begin(), command.end());
  const CommandResult run = RunProgram(arguments);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "60 frames, 14.2 MB\n");
  std::ifstream file(dir.path() / "capture.avi", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

TEST(ReadmeExample, TheHostInCWritesTheSameBytes) {
  const std::string cpp = RunHost({SANDREL_README_EXAMPLE});
  ASSERT_GT(cpp.size(), 14000000u);
  ASSERT_EQ(cpp.compare(8, 4, "AVI "), 0);
#if defined(SANDREL_README_C_EXAMPLE)
  EXPECT_TRUE(RunHost({SANDREL_README_C_EXAMPLE}) == cpp)
      << "the C host wrote other bytes than the C++ host";
#else
  ADD_FAILURE() << "no C compiler built the README's C host";
#endif
}

// The first frames of a file, decoded by FFmpeg as RGB, top line first.
std::string DecodedFrames(const std::string &bytes) {
  ScratchDir dir;
  const auto path = dir.path() / "capture.avi";
  std::ofstream(path, std::ios::binary) << bytes;
  const CommandResult decoded =
      RunProgram({"ffmpeg", "-v", "error", "-i", path.string(), "-frames:v",
                  "5", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  return decoded.out;
}

// The Python host writes camera-order rows into a top-down stream: the
// same pictures, sound and markers as the C++ host's bottom-up file.
TEST(ReadmeExample, ThePythonHostRecordsTheSamePictures) {
  if (std::string(SANDREL_PYTHON).empty()) {
    GTEST_SKIP() << "no Python 3 to run the README's Python host";
  }
  const std::string cpp = RunHost({SANDREL_README_EXAMPLE});
  const std::string python =
      RunHost({"SANDREL_LIBRARY=" SANDREL_LIBRARY_FILE,
               "PYTHONPATH=" SANDREL_PYTHON_PACKAGE, SANDREL_PYTHON,
               SANDREL_README_PYTHON_EXAMPLE});
  ASSERT_EQ(python.size(), cpp.size());
  ASSERT_EQ(python.compare(8, 4, "AVI "), 0);
  SKIP_WITHOUT("ffmpeg");
  const std::string pictures = DecodedFrames(cpp);
  ASSERT_EQ(pictures.size(), 5u * 320 * 240 * 3);
  EXPECT_TRUE(DecodedFrames(python) == pictures)
      << "the Python host's frames decode to other pictures";
}

} // namespace
} // namespace sandrel::test::interop
