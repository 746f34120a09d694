// A recording through the platform's own files, looked at as a killed
// process leaves it: a copy of the file holds what the operating system
// has, without the bytes still in the writer's buffer. A copy taken right
// after any Write returned repairs into a sound file that keeps no more
// chunks than were written.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "SandrelRepair.h"
#include "support/AviFixtures.h"
#include "support/TestFiles.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

TEST(WhatTheDiskHolds, ACopyTakenAfterAnyWriteRepairs) {
  TempDir directory;
  const std::filesystem::path path = directory / "recording.avi";
  const std::filesystem::path copy = directory / "copy.avi";
  Sandrel writer;
  // Small chunks, far less than the write buffer holds.
  const MainAVIHeader main = MainHeader(0, AVIF_HASINDEX);
  ASSERT_EQ(writer.Open(ToHostPath(path).c_str(), &main), 0);
  const AVIStreamHeader video = VideoHeader();
  const BITMAPINFOHEADER bitmap = Bitmap(64, 48);
  const AVIStreamHeader audio = AudioHeader();
  const WAVEFORMATEX pcm = Pcm();
  ASSERT_EQ(writer.AddStream(nullptr, &video, &bitmap, sizeof bitmap), 0);
  ASSERT_EQ(writer.AddStream(nullptr, &audio, &pcm, sizeof pcm), 0);
  const std::vector<uint8_t> frame(9216, 0xEE);
  const std::vector<uint8_t> block(3840, 0xEE);

  size_t written = 0;
  auto expectRepairable = [&] {
    SCOPED_TRACE("after " + std::to_string(written) + " chunks");
    std::filesystem::copy_file(
        path, copy, std::filesystem::copy_options::overwrite_existing);
    SandrelRepairReport report{};
    ASSERT_EQ(SandrelRepairFile(copy.string().c_str(), nullptr, &report),
              SANDREL_REPAIR_REPAIRED)
        << SandrelRepairStatusText(report.status) << ", "
        << std::filesystem::file_size(path) << " bytes on disk";
    avi::DiskFile disk(copy.string());
    const avi::AviReport check = avi::CheckAviStructure(disk);
    EXPECT_TRUE(check.errors.empty()) << check.ErrorText();
    EXPECT_LE(report.chunksKept[0] + report.chunksKept[1], written);
  };
  for (int n = 0; n < 20; ++n) {
    ASSERT_EQ(writer.Write(0, frame.data(), static_cast<uint32_t>(frame.size()),
                           TwoCC("dc"), AVIIF_KEYFRAME),
              0);
    ++written;
    expectRepairable();
    ASSERT_EQ(writer.Write(1, block.data(), static_cast<uint32_t>(block.size()),
                           TwoCC("wb"), AVIIF_KEYFRAME),
              0);
    ++written;
    expectRepairable();
  }
  EXPECT_EQ(writer.Close(20, 20 * 3840 / 4), 0);
}

} // namespace
} // namespace sandrel::test
