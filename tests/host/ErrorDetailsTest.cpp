// Error details from real failures: what the calling thread's record says
// after a call failed because the system refused it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "Sandrel.h"
#include "SandrelStreams.h"
#include "support/TestFiles.h"

namespace sandrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

#if !defined(_WIN32)
// On POSIX the record carries errno values, on Windows the codes of the Win32 API; these constants
// let one table of cases serve both.
constexpr int32_t kNoEntry = ENOENT;
constexpr int32_t kIsDirectory = EISDIR;
#else
constexpr int32_t kNoEntry = 3;     // ERROR_PATH_NOT_FOUND
constexpr int32_t kIsDirectory = 5; // ERROR_ACCESS_DENIED
#endif

// Copies the characters one by one because u8string() gives a std::string in C++17 and a
// std::u8string in C++20, and the latter does not convert to std::string.
std::string Utf8(const std::filesystem::path &path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(ErrorDetails, OpenNamesTheSystemsReasonForThePath) {
  TempDir dir;
  const struct {
    const char *name;
    std::filesystem::path path;
    int32_t systemError;
  } cases[] = {
      {"missing directory", dir / "missing" / "x.avi", kNoEntry},
      {"a directory as the path", dir.path(), kIsDirectory},
  };
  const MainAVIHeader header = MakeMainHeader(1, {25, 1});
  for (const auto &c : cases) {
    // Without clearing, the record of the case before could satisfy the checks of an Open that
    // recorded nothing.
    SandrelClearError();
    Sandrel writer;
    ASSERT_EQ(writer.Open(ToHostPath(c.path).c_str(), &header), AVIERR_FILEOPEN)
        << c.name;
    const SandrelError error = SandrelLastError();
    EXPECT_EQ(error.operation, uint32_t{SANDREL_OP_CREATE}) << c.name;
    EXPECT_EQ(error.systemError, c.systemError) << c.name;
#if !defined(_WIN32)
    EXPECT_STREQ(error.reason, std::strerror(c.systemError)) << c.name;
#endif
    // The expected text is built from error.reason itself, so this also holds on Windows, where
    // the wording of the reason is not compared.
    EXPECT_EQ(std::string(error.message),
              "cannot create " + Utf8(c.path) + ": " + error.reason)
        << c.name;
  }

  // The record belongs to the thread that failed.
  SandrelError other{};
  // A value the new thread has to overwrite: reading SANDREL_OP_NONE afterwards shows that the
  // record was really fetched there and not left at its initial zeros.
  other.operation = 99;
  std::thread([&other] { other = SandrelLastError(); }).join();
  EXPECT_EQ(other.operation, uint32_t{SANDREL_OP_NONE});
  EXPECT_STREQ(other.message, "");
  // The failure of the last case is still here: another thread's empty record has not replaced it.
  EXPECT_EQ(SandrelLastError().operation, uint32_t{SANDREL_OP_CREATE});
  SandrelClearError();
  EXPECT_EQ(SandrelLastError().operation, uint32_t{SANDREL_OP_NONE});
}

// True when text is whole UTF-8 sequences only.
bool IsWholeUtf8(const std::string &text) {
  // Walks from lead byte to lead byte. A continuation byte, 0x80 to 0xBF, found where a lead is
  // due gets length 0 and ends the walk with false.
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 0;
    // The second condition catches a character cut at the end: if the text stops after the 0xC3 of
    // a two-byte pair, i + 2 is one more than size().
    if (length == 0 || i + length > text.size()) {
      return false;
    }
    i += length;
  }
  return true;
}

TEST(ErrorDetails, LongMessageIsCutBetweenCharacters) {
  TempDir dir;
  // Names of two-byte characters, one shifted by a byte: the message's cut
  // falls inside a character for one of them.
  for (const char *prefix : {"", "a"}) {
    // 120 characters of two bytes make 240 bytes, or 241 with the prefix. The extra byte moves
    // each character boundary after it from even to odd or back, so a cut at a fixed position
    // splits a character in one of the two runs.
    std::string name = prefix;
    for (int i = 0; i < 120; ++i) {
      name += "\xC3\xA9"; // é
    }
    Sandrel writer;
    const MainAVIHeader header = MakeMainHeader(1, {25, 1});
    // The directory called name is never created, so Open fails and the long path goes into the
    // message.
    ASSERT_EQ(writer.Open(ToHostPath(dir / name / "x.avi").c_str(), &header),
              AVIERR_FILEOPEN);
    const SandrelError error = SandrelLastError();
    const std::string message = error.message;
    // One byte of the array is the closing NUL, which leaves sizeof - 1 for text. A cut inside a
    // two-byte character gives up one byte more, hence - 2; a shorter message would have lost more
    // than the cut requires.
    EXPECT_GE(message.size(), sizeof error.message - 2) << "cut to the record";
    EXPECT_TRUE(IsWholeUtf8(message)) << message;
    EXPECT_THAT(message, StartsWith("cannot create "));
  }
}

#if !defined(_WIN32)
TEST(ErrorDetails, PathThatIsNotUtf8IsABadArgument) {
  Sandrel writer;
  const MainAVIHeader header = MakeMainHeader(1, {25, 1});
  // The byte 0xFF occurs nowhere in UTF-8. The refusal comes with systemError 0 and a message that
  // leaves the path out, unlike the failures above that quote it.
  ASSERT_EQ(writer.Open("x\xFF.avi", &header), AVIERR_FILEOPEN);
  const SandrelError error = SandrelLastError();
  EXPECT_EQ(error.operation, uint32_t{SANDREL_OP_BAD_ARGUMENT});
  EXPECT_EQ(error.systemError, 0);
  EXPECT_STREQ(error.message, "cannot create the file: the path is not UTF-8");
}

// A 1 MiB tmpfs of the test's own (only root may mount one) fills up
// while frames of 100 kB are written.
class SmallVolume {
public:
  // Without root, or when mount fails, mounted_ stays false and the directory is an ordinary one.
  // A test has to ask mounted() first, or it would write to the normal temporary volume, which
  // does not fill up at 1 MiB.
  SmallVolume() {
    if (geteuid() == 0 && mount("sandrel-test", dir_.path().c_str(), "tmpfs", 0,
                                "size=1m") == 0) {
      mounted_ = true;
    }
  }
  // The destructor's body runs before dir_ is destroyed, so the tmpfs is gone from the directory
  // by the time TempDir's own destructor runs.
  ~SmallVolume() {
    if (mounted_) {
      umount(dir_.path().c_str());
    }
  }
  // A copy would unmount the same directory a second time.
  SmallVolume(const SmallVolume &) = delete;
  SmallVolume &operator=(const SmallVolume &) = delete;
  bool mounted() const { return mounted_; }
  std::filesystem::path operator/(const std::string &name) const {
    return dir_ / name;
  }

private:
  TempDir dir_;
  bool mounted_ = false;
};

TEST(ErrorDetails, FullVolumeIsTheWritesReason) {
  // Declared before the writer and so destroyed after it, also when an ASSERT leaves the test
  // early: umount refuses a volume on which a file is still open.
  SmallVolume volume;
  if (!volume.mounted()) {
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  }
  const std::string path = Utf8(volume / "full.avi");
  const FrameRate rate{25, 1};
  // 200 pixels of 3 bytes make rows of 600 bytes, already a multiple of 4; 167 rows give 100200
  // bytes, and 1048576 / 100200 is a little over ten frames.
  const VideoStream video = MakeVideoStream(kBiRgb, 200, 167, 24, rate);
  const std::vector<uint8_t> frame(video.format.biSizeImage, 0x33);
  Sandrel writer;
  const MainAVIHeader header = MakeMainHeader(100, rate);
  ASSERT_EQ(writer.Open(path.c_str(), &header), 0);
  ASSERT_EQ(writer.AddStream(nullptr, &video.header, &video.format,
                             sizeof video.format),
            0);
  SandrelClearError();
  int32_t result = 0;
  uint32_t written = 0;
  // The bound of 100 ends the loop if no Write is ever refused; result is then still 0 and the
  // assertion below reports it.
  while (result == 0 && written < 100) {
    result = writer.Write(0, frame.data(), video.format.biSizeImage,
                          kUncompressedVideoChunk, kKeyFrame);
    written += result == 0 ? 1 : 0;
  }
  ASSERT_EQ(result, AVIERR_FILEWRITE);
  // The volume holds ten frames; the room reserved ahead refuses the one
  // that would not fit, before any of it is written.
  EXPECT_GE(written, 5u);
  const SandrelError error = SandrelLastError();
  EXPECT_EQ(error.operation, uint32_t{SANDREL_OP_RESERVE});
  EXPECT_EQ(error.systemError, ENOSPC);
  EXPECT_STREQ(error.reason, std::strerror(ENOSPC));
  EXPECT_THAT(std::string(error.message),
              StartsWith("cannot reserve room on the volume for the file up "
                         "to "));
  EXPECT_THAT(std::string(error.message),
              HasSubstr(std::string(": ") + std::strerror(ENOSPC)));
  // The refused frame is not in written, and Close still finishes the file with the frames that
  // were accepted.
  EXPECT_EQ(writer.Close(written, 0), 0);
}
#endif

TEST(ErrorDetails, EveryResultCodeHasItsText) {
  const struct {
    int32_t code;
    const char *name;
  } codes[] = {{0, "0:"},
               {AVIERR_MEMORY, "AVIERR_MEMORY:"},
               {AVIERR_BADPARAM, "AVIERR_BADPARAM:"},
               {AVIERR_FILEREAD, "AVIERR_FILEREAD:"},
               {AVIERR_FILEWRITE, "AVIERR_FILEWRITE:"},
               {AVIERR_FILEOPEN, "AVIERR_FILEOPEN:"},
               {MMIOERR_CANNOTWRITE, "MMIOERR_CANNOTWRITE:"},
               {MMIOERR_CANNOTSEEK, "MMIOERR_CANNOTSEEK:"},
               {12345, "an unknown result code"}};
  // Just the start is compared, so the explanation after the colon can be reworded freely. 12345
  // stands for codes outside the table, which still get a text.
  for (const auto &c : codes) {
    EXPECT_THAT(std::string(SandrelErrorText(c.code)), StartsWith(c.name));
  }
}

} // namespace
} // namespace sandrel::test
