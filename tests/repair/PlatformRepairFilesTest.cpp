// The repair on the platform's own files: an unfinished recording on disk,
// named with characters outside ASCII (the UTF-8 path becomes UTF-16 on
// Windows), repaired in place and into a copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SandrelRepair.h"
#include "support/AviFixtures.h"
#include "support/ByteSource.h"
#include "support/TestFiles.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

// Binary mode keeps Windows from translating line ends, so the comparisons see the bytes as
// stored.
std::string Contents(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// u8string yields char8_t in C++20, while SandrelRepairFile takes char; the code units are copied
// unchanged.
std::string Utf8(const std::filesystem::path &path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Eight frames written and the writer destroyed without Close.
void WriteUnfinished(const std::filesystem::path &path) {
  // The writer is local, so its destructor has run by the time the caller touches the file.
  Sandrel writer;
  const MainAVIHeader main = MainHeader(8);
  const HostPath hostPath = ToHostPath(path);
  ASSERT_EQ(writer.Open(hostPath.c_str(), &main), 0);
  const AVIStreamHeader video = VideoHeader();
  const BITMAPINFOHEADER bitmap = Bitmap(16, 16);
  ASSERT_EQ(writer.AddStream(nullptr, &video, &bitmap, sizeof bitmap), 0);
  // 768 bytes of picture data, 16 by 16 pixels of 3 bytes.
  const std::vector<uint8_t> frame(16 * 16 * 3, 0xEE);
  for (int n = 0; n < 8; ++n) {
    ASSERT_EQ(writer.Write(0, frame.data(), static_cast<uint32_t>(frame.size()),
                           TwoCC("dc"), AVIIF_KEYFRAME),
              0);
  }
}

TEST(PlatformRepairFiles, RepairsARecordingOnDisk) {
  TempDir directory;
  const std::filesystem::path path =
      directory.path() / u8"r\u00e9cit \u97f3.avi";
  const std::filesystem::path copy = directory.path() / u8"copie \u00e9.avi";
  WriteUnfinished(path);
  // 100 bytes are less than one 768-byte frame, so the cut leaves the eighth frame incomplete and
  // seven whole ones.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 100);
  const std::string unfinished = Contents(path);

  SandrelRepairReport report{};
  // The copy has to be made first: it needs the unfinished input, which the repair in place then
  // changes.
  ASSERT_EQ(SandrelRepairFile(Utf8(path).c_str(), Utf8(copy).c_str(), &report),
            SANDREL_REPAIR_REPAIRED);
  EXPECT_EQ(Contents(path), unfinished) << "the original was changed";
  ASSERT_EQ(SandrelRepairFile(Utf8(path).c_str(), nullptr, &report),
            SANDREL_REPAIR_REPAIRED);
  EXPECT_EQ(report.chunksKept[0], 7u);
  EXPECT_EQ(report.fileSize, std::filesystem::file_size(path));
  // Both ways of repairing must give the same bytes.
  EXPECT_EQ(Contents(copy), Contents(path));
  DiskFile disk(path);
  const avi::AviReport check = avi::CheckAviStructure(disk);
  EXPECT_TRUE(check.errors.empty()) << check.ErrorText();
  ASSERT_EQ(check.streams.size(), 1u);
  EXPECT_EQ(check.streams[0].chunks.size(), 7u);
  // A repaired file counts as finished, so a second repair has nothing to do.
  EXPECT_EQ(SandrelRepairFile(Utf8(path).c_str(), nullptr, &report),
            SANDREL_REPAIR_ALREADY_FINISHED);
}

TEST(PlatformRepairFiles, AnOutputThatNamesTheInputIsARepairInPlace) {
  // Every other name of the recording: creating the output would empty
  // the file before it is read.
  TempDir directory;
  const std::filesystem::path path = directory.path() / "take.avi";
  const std::filesystem::path reference = directory.path() / "reference.avi";
  WriteUnfinished(path);
  std::filesystem::copy_file(path, reference);
  // The reference is repaired by the plain in-place call, with no output named; its bytes are what
  // each case below must produce.
  ASSERT_EQ(SandrelRepairFile(Utf8(reference).c_str(), nullptr, nullptr),
            SANDREL_REPAIR_REPAIRED);
  const std::string unfinished = Contents(path);
  const std::string repaired = Contents(reference);
  // Both flags are false for names that already lead to the recording and need nothing created.
  struct Case {
    const char *name;
    std::filesystem::path output;
    bool link; // a symbolic link to be made
    bool hardLink;
  };
  const Case cases[] = {
      {"the same path", path, false, false},
      {"the path through '.'", directory.path() / "." / "take.avi", false,
       false},
      {"a hard link", directory.path() / "hard.avi", false, true},
      {"a symbolic link", directory.path() / "soft.avi", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the unfinished bytes again, since the one before left the recording
    // repaired. The temporary stream closes at the end of the statement, before the repair opens
    // the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << unfinished;
    std::error_code error;
    if (c.hardLink) {
      std::filesystem::create_hard_link(path, c.output, error);
    } else if (c.link) {
      std::filesystem::create_symlink(path, c.output, error);
    }
    // Some file systems or accounts do not allow links; the case is then noted and passed over,
    // not failed.
    if (error) {
      std::printf("[ NOTE ] %s cannot be made here: %s\n", c.name,
                  error.message().c_str());
      continue;
    }
    EXPECT_EQ(
        SandrelRepairFile(Utf8(path).c_str(), Utf8(c.output).c_str(), nullptr),
        SANDREL_REPAIR_REPAIRED);
    // The recording itself is read, not the output name: had the output been emptied first, the
    // frames would be gone from here.
    EXPECT_EQ(Contents(path), repaired);
    // Only links made above are removed. In the other cases the output is the recording itself,
    // which the next round still uses.
    if (c.hardLink || c.link) {
      std::filesystem::remove(c.output);
    }
  }
}

} // namespace
} // namespace sandrel::test
