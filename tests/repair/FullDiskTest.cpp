// A recording that fills its volume: Write and then Close fail. With the
// volume still full the repair says how much room it needs and changes
// nothing; once room is made, it finishes the file with every whole chunk.
// The volume is a small tmpfs that the test mounts, so it runs as root
// only and is skipped with a message otherwise.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/mount.h>
#include <unistd.h>

#include "InteropChecks.h"
#include "KillRecording.h"
#include "support/AviFixtures.h"
#include "SandrelRepair.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint64_t kWriteBufferBytes = uint64_t{1} << 20;

class SmallVolume {
public:
  explicit SmallVolume(const std::filesystem::path &where) : path_(where) {
    std::filesystem::create_directories(path_);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=8m") == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallVolume() {
    if (mounted_) {
      ::umount2(path_.c_str(), MNT_DETACH);
    }
  }
  SmallVolume(const SmallVolume &) = delete;
  SmallVolume &operator=(const SmallVolume &) = delete;
  bool mounted() const { return mounted_; }
  const std::string &error() const { return error_; }

private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string error_;
};

std::vector<uint8_t> Contents(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FullDisk, RepairAfterRoomIsMadeKeepsEveryWholeChunk) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting the small tmpfs needs root; the full-disk "
                    "repair was not tried";
  }
  TempDir directory;
  SmallVolume volume(directory / "volume");
  if (!volume.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << volume.error()
                 << "); the full-disk repair was not tried";
  }
  const std::filesystem::path filler = directory / "volume" / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::vector<char> block(1 << 20, 'f');
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const std::filesystem::path path = directory / "volume" / "full.avi";

  Sandrel writer;
  MainAVIHeader main{};
  main.dwMicroSecPerFrame = 40000;
  const HostPath hostPath = ToHostPath(path);
  ASSERT_EQ(writer.Open(hostPath.c_str(), &main), 0);
  const AVIStreamHeader video = VideoHeader();
  const BITMAPINFOHEADER bitmap =
      Bitmap(kill::Video().width, kill::Video().height);
  ASSERT_EQ(writer.AddStream(nullptr, &video, &bitmap, sizeof bitmap), 0);
  uint32_t written = 0;
  for (; written < 1000; ++written) {
    const std::vector<uint8_t> frame = kill::VideoFrame(written);
    if (writer.Write(0, frame.data(), static_cast<uint32_t>(frame.size()),
                     TwoCC("db"), AVIIF_KEYFRAME) != 0) {
      break;
    }
  }
  ASSERT_LT(written, 1000u) << "the volume never filled";
  EXPECT_NE(writer.Close(written, 0), 0) << "Close succeeded on a full volume";

  const std::vector<uint8_t> before = Contents(path);
  SandrelRepairReport report{};
  ASSERT_EQ(SandrelRepairFile(path.c_str(), nullptr, &report),
            SANDREL_REPAIR_NO_ROOM);
  EXPECT_GT(report.bytesNeeded, 0u);
  EXPECT_EQ(Contents(path), before) << "a repair without room changed the file";

  std::filesystem::remove(filler);
  ASSERT_EQ(SandrelRepairFile(path.c_str(), nullptr, &report),
            SANDREL_REPAIR_REPAIRED);
  DiskFile disk(path);
  const avi::AviReport check = avi::CheckAviStructure(disk);
  ASSERT_TRUE(check.errors.empty()) << check.ErrorText();
  ASSERT_EQ(check.streams.size(), 1u);
  const auto &chunks = check.streams[0].chunks;
  // Every whole chunk: all that Write took but those its buffer still held.
  const size_t frameBytes = interop::VideoFrameBytes(kill::Video()) + 8;
  EXPECT_GE((chunks.size() + 1) * frameBytes + kWriteBufferBytes,
            size_t{written} * frameBytes)
      << chunks.size() << " of " << written << " frames kept";
  EXPECT_LE(chunks.size(), written);
  EXPECT_EQ(report.chunksKept[0], chunks.size());
  for (size_t n = 0; n < chunks.size(); ++n) {
    const std::vector<uint8_t> expected =
        kill::VideoFrame(static_cast<uint32_t>(n));
    std::vector<uint8_t> found(chunks[n].size);
    ASSERT_TRUE(disk.Read(chunks[n].offset + 8, found.data(), found.size()) &&
                found == expected)
        << "frame " << n;
  }
  EXPECT_EQ(check.streams[0].header.length, chunks.size());
  if (!interop::FindOnPath("ffprobe").empty()) {
    interop::WrittenFile file;
    file.path = path;
    file.streams.resize(1);
    file.streams[0].kind = "video";
    for (size_t n = 0; n < chunks.size(); ++n) {
      const std::vector<uint8_t> expected =
          kill::VideoFrame(static_cast<uint32_t>(n));
      file.streams[0].packets.push_back(
          {chunks[n].size, interop::Md5Hex(expected.data(), expected.size())});
    }
    file.streams[0].ffmpegPackets = file.streams[0].packets;
    interop::ExpectFfprobePackets(file);
  }
}

} // namespace
} // namespace sandrel::test
