// A recording that fills its volume, a small tmpfs that the test mounts (so
// it runs as root only and is skipped with a message otherwise). The room
// the writer keeps reserved ahead makes the volume refuse a chunk before
// any of it is written: every chunk whose Write returned 0 is in the file,
// smaller chunks may still fit, and Close finishes a sound file that holds
// exactly those chunks and ends at its last byte. A writer that is gone
// without Close leaves its reserved room with the file, so the repair finds
// room for the indexes on the full volume.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <csignal>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SandrelRepair.h"
#include "SandrelStreams.h"
#include "support/TestFiles.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

class SmallVolume {
public:
  SmallVolume(const std::filesystem::path &where, const char *size)
      : path_(where) {
    std::filesystem::create_directories(path_);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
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

// Frame n of a recording of frames of `size` bytes: bytes that differ from
// frame to frame, so a chunk out of place shows.
std::vector<uint8_t> Frame(uint32_t n, uint32_t size) {
  std::vector<uint8_t> frame(size);
  for (uint32_t i = 0; i < size; ++i) {
    frame[i] = static_cast<uint8_t>((i * 31 + n * 17) % 253);
  }
  return frame;
}

struct Recording {
  uint32_t acknowledged = 0; // Writes that returned 0
  uint32_t refused = 0;      // Writes that did not
};

// Opens path with one stream of 320x240 MJPG frames at 25 per second;
// false when Open or AddStream fails.
bool OpenMjpegRecording(Sandrel &writer, const std::filesystem::path &path) {
  const FrameRate rate{25, 1};
  const MainAVIHeader main = MakeMainHeader(10000, rate);
  const VideoStream video =
      MakeVideoStream(MakeFourCC("MJPG"), 320, 240, 24, rate);
  const HostPath hostPath = ToHostPath(path);
  return writer.Open(hostPath.c_str(), &main) == 0 &&
         writer.AddStream(nullptr, &video.header, &video.format,
                          sizeof video.format) == 0;
}

// Records frames of frameBytes, and after the first refusal a few more of
// them and of a tenth of the size, into path; the writer is left open.
Recording RecordUntilFull(Sandrel &writer, const std::filesystem::path &path,
                          uint32_t frameBytes) {
  Recording recording;
  EXPECT_TRUE(OpenMjpegRecording(writer, path));
  for (uint32_t n = 0; n < 100000 && recording.refused < 20; ++n) {
    // After the first refusal, every other frame is small.
    const uint32_t size =
        recording.refused != 0 && n % 2 == 0 ? frameBytes / 10 : frameBytes;
    const std::vector<uint8_t> frame = Frame(recording.acknowledged, size);
    if (writer.Write(0, frame.data(), size, kCompressedVideoChunk, kKeyFrame) ==
        0) {
      ++recording.acknowledged;
    } else {
      ++recording.refused;
    }
  }
  return recording;
}

// The file holds exactly the acknowledged frames, in order, byte for byte.
void ExpectFrames(const std::filesystem::path &path, uint32_t frames,
                  uint32_t frameBytes) {
  DiskFile disk(path);
  const avi::AviReport check = avi::CheckAviStructure(disk);
  ASSERT_TRUE(check.errors.empty()) << check.ErrorText();
  ASSERT_EQ(check.streams.size(), 1u);
  const auto &chunks = check.streams[0].chunks;
  ASSERT_EQ(chunks.size(), frames);
  for (uint32_t n = 0; n < chunks.size(); ++n) {
    const uint32_t size = static_cast<uint32_t>(chunks[n].size);
    ASSERT_TRUE(size == frameBytes || size == frameBytes / 10) << "frame " << n;
    std::vector<uint8_t> found(size);
    ASSERT_TRUE(disk.Read(chunks[n].offset + 8, found.data(), found.size()));
    ASSERT_EQ(found, Frame(n, size)) << "frame " << n;
  }
}

uint64_t AllocatedBytes(const std::filesystem::path &path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return static_cast<uint64_t>(info.st_blocks) * 512;
}

class FullDisk : public ::testing::TestWithParam<uint32_t> {
protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "mounting a small tmpfs needs root; the full disk was "
                      "not tried";
    }
    volume_ = std::make_unique<SmallVolume>(directory_ / "volume", "4m");
    if (!volume_->mounted()) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << volume_->error()
                   << "); the full disk was not tried";
    }
  }
  std::filesystem::path File() const {
    return directory_ / "volume" / "full.avi";
  }

  TempDir directory_;
  std::unique_ptr<SmallVolume> volume_;
};

TEST_P(FullDisk, CloseFinishesASoundFileOfTheAcknowledgedChunks) {
  const uint32_t frameBytes = GetParam();
  Sandrel writer;
  const Recording recording = RecordUntilFull(writer, File(), frameBytes);
  ASSERT_GT(recording.refused, 0u) << "the volume never filled";
  ASSERT_GT(recording.acknowledged, 4u);
  EXPECT_EQ(SandrelLastError().operation, uint32_t{SANDREL_OP_RESERVE});
  EXPECT_EQ(writer.Close(recording.acknowledged, 0), 0)
      << SandrelLastError().message;
  ExpectFrames(File(), recording.acknowledged, frameBytes);
  // The reserved room is given back: the file ends at its last byte.
  EXPECT_LT(AllocatedBytes(File()),
            std::filesystem::file_size(File()) + (uint64_t{64} << 10));
}

TEST_P(FullDisk, WriterGoneWithoutCloseIsRepairedOnTheFullVolume) {
  const uint32_t frameBytes = GetParam();
  Recording recording;
  {
    Sandrel writer;
    recording = RecordUntilFull(writer, File(), frameBytes);
  } // destroyed unclosed, as by a host that stops: the file is unfinished
  ASSERT_GT(recording.refused, 0u) << "the volume never filled";
  SandrelRepairReport report{};
  ASSERT_EQ(SandrelRepairFile(File().c_str(), nullptr, &report),
            SANDREL_REPAIR_REPAIRED)
      << report.bytesNeeded << " more bytes needed";
  EXPECT_EQ(report.chunksKept[0], recording.acknowledged);
  ExpectFrames(File(), recording.acknowledged, frameBytes);
}

INSTANTIATE_TEST_SUITE_P(FrameSizes, FullDisk,
                         ::testing::Values(9000u, 58000u, 230000u),
                         [](const auto &info) {
                           return std::to_string(info.param / 1000) + "kB";
                         });

// A host that writes while Status says the next chunk fits: on a small
// volume and under a file size limit, it meets no refusal, and where it
// stops the file could take at most a chunk or two more. Returns a text
// of what went wrong, empty when nothing did.
std::string RecordWhileStatusAllows(const std::filesystem::path &path,
                                    uint32_t expectedLimit) {
  const uint32_t frameBytes = 230000;
  Sandrel writer;
  if (!OpenMjpegRecording(writer, path)) {
    return "cannot open the writer";
  }
  const std::vector<uint8_t> frame = Frame(0, frameBytes);
  const uint64_t takes = uint64_t{frameBytes} + 32 + 16384;
  SandrelStatus status{};
  writer.Status(&status);
  uint32_t written = 0;
  while (status.bytesLeft >= takes) {
    if (writer.Write(0, frame.data(), frameBytes, kCompressedVideoChunk,
                     kKeyFrame) != 0) {
      return "frame " + std::to_string(written) + " refused with " +
             std::to_string(status.bytesLeft) +
             " bytes left: " + SandrelLastError().message;
    }
    ++written;
    writer.Status(&status);
  }
  if (status.limit != expectedLimit) {
    return "Status named limit " + std::to_string(status.limit);
  }
  uint32_t more = 0;
  while (more < 10 && writer.Write(0, frame.data(), frameBytes,
                                   kCompressedVideoChunk, kKeyFrame) == 0) {
    ++more;
  }
  const std::string refusal = SandrelLastError().message;
  if (expectedLimit == SANDREL_LIMIT_FILE_SIZE &&
      refusal.find("RLIMIT_FSIZE") == std::string::npos) {
    return "the refusal does not name the file size limit: " + refusal;
  }
  if (more > 2 || written < 10) {
    return std::to_string(written) + " frames, then " + std::to_string(more) +
           " more: Status stopped the host early";
  }
  if (writer.Close(written + more, 0) != 0) {
    return std::string("Close failed: ") + SandrelLastError().message;
  }
  return "";
}

TEST(StatusWarnsInTime, OnASmallVolume) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  }
  TempDir directory;
  SmallVolume volume(directory / "volume", "16m");
  if (!volume.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << volume.error() << ")";
  }
  EXPECT_EQ(RecordWhileStatusAllows(directory / "volume" / "small.avi",
                                    SANDREL_LIMIT_VOLUME_ROOM),
            "");
}

TEST(StatusWarnsInTime, UnderAFileSizeLimit) {
  TempDir directory;
  const std::filesystem::path path = directory / "limited.avi";
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child runs under `ulimit -f` of 12 MiB, SIGXFSZ ignored as a
    // recorder would, and reports what went wrong through the pipe.
    ::close(pipes[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 12u << 20;
    std::string failure =
        ::setrlimit(RLIMIT_FSIZE, &limit) == 0
            ? RecordWhileStatusAllows(path, SANDREL_LIMIT_FILE_SIZE)
            : "cannot set the limit";
    const ssize_t sent = ::write(pipes[1], failure.data(), failure.size());
    ::_exit(sent == static_cast<ssize_t>(failure.size()) ? 0 : 1);
  }
  ::close(pipes[1]);
  std::string failure;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipes[0], buffer, sizeof buffer)) > 0;) {
    failure.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipes[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the recorder was killed";
  EXPECT_EQ(failure, "");
  EXPECT_LE(std::filesystem::file_size(path), uint64_t{12} << 20);
}

} // namespace
} // namespace sandrel::test
