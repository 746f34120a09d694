// The POSIX file layer: real files behind opaque handles, and the size
// limit of the file system that holds a path.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include "Sandrel.h"
#include "platform/FileSystem.h"
#include "platform/HostServices.h"
#include "platform/posix/FileSystemLimits.h"
#include "support/HandleCalls.h"
#include "support/AviFixtures.h"
#include "support/ByteSource.h"
#include "support/TestFiles.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

// A file that cannot be opened comes back as an empty vector, so a comparison with expected bytes
// fails instead of crashing. The stream-buffer iterators hand over each byte as it is, where a
// formatted read would skip white space.
std::vector<uint8_t> Contents(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PosixFiles, CreateTruncatesWritesAndSeeksPastTheEnd) {
  TempDir dir;
  const auto path = dir / "out.bin";
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the file is created again over it.
  std::ofstream(path) << "old contents that must go";
  SandrelHandle file = SandrelCreateFile(ToHostPath(path).c_str());
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  ASSERT_TRUE(riff::WriteAll(file, "ab", 2));
  // The two bytes fill offsets 0 and 1, the seek leaves 2 to 5 unwritten, and "z" lands at 6, so
  // the position ends at 7.
  ASSERT_TRUE(riff::SeekTo(file, 6));
  ASSERT_TRUE(riff::WriteAll(file, "z", 1));
  uint64_t position = 0;
  ASSERT_TRUE(riff::Tell(file, position));
  EXPECT_EQ(position, 7u);
  // Back at 0 and one byte forward, the write replaces "b" at offset 1 and leaves the bytes after
  // it alone: the file still holds 7 bytes.
  ASSERT_TRUE(riff::Rewind(file));
  ASSERT_TRUE(riff::SkipForward(file, 1));
  ASSERT_TRUE(riff::WriteAll(file, "B", 1));
  ASSERT_TRUE(riff::WriteAll(file, nullptr, 0)) << "a count of 0 succeeds";
  // Closing reports success as nonzero and failure as 0. The contents are compared only
  // afterwards, because until then written bytes may still sit in the write buffer.
  EXPECT_NE(SandrelCloseFile(file), 0);

  const std::vector<uint8_t> expected = {'a', 'B', 0, 0, 0, 0, 'z'};
  EXPECT_EQ(Contents(path), expected) << "bytes never written read as zero";
}

// Truncation ends the file at the position, bytes still held in the write
// buffer included, and writing goes on from there.
TEST(PosixFiles, TruncateEndsTheFileAtThePosition) {
  TempDir dir;
  const auto path = dir / "out.bin";
  SandrelHandle file = SandrelCreateFile(ToHostPath(path).c_str());
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(riff::WriteAll(file, "abcdefgh", 8));
  ASSERT_TRUE(riff::SeekTo(file, 3));
  ASSERT_TRUE(host::PlatformFiles().TruncateFile(file));
  // The size alone would also be 3 if an empty file had been extended with zeros. The contents
  // compared after the close show that "abc" was really sent before the cut.
  EXPECT_EQ(std::filesystem::file_size(path), 3u);
  uint64_t position = 0;
  ASSERT_TRUE(riff::Tell(file, position));
  EXPECT_EQ(position, 3u);
  ASSERT_TRUE(riff::WriteAll(file, "Z", 1));
  EXPECT_NE(SandrelCloseFile(file), 0);
  EXPECT_EQ(Contents(path), (std::vector<uint8_t>{'a', 'b', 'c', 'Z'}));
  EXPECT_FALSE(host::PlatformFiles().TruncateFile(INVALID_HANDLE_VALUE));
}

// Room reserved ahead takes blocks without growing the file; cutting the
// file at its end gives the room back. Syncing sends held bytes first.
TEST(PosixFiles, ReservedRoomAndSync) {
  TempDir dir;
  const auto path = dir / "room.bin";
  SandrelHandle file = SandrelCreateFile(ToHostPath(path).c_str());
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  host::FileServices &files = host::Files();
  ASSERT_TRUE(riff::WriteAll(file, "abc", 3));
  const host::Room room = files.ReserveRoom(file, 0, 8u << 20);
  // Whether room can be reserved depends on the file system under the temporary directory, so lack
  // of support skips the test. The handle is closed first because the skip returns from the test
  // at once.
  if (room == host::Room::kUnsupported) {
    EXPECT_NE(SandrelCloseFile(file), 0);
    GTEST_SKIP() << "the file system of the temporary directory reserves no "
                    "room";
  }
  ASSERT_EQ(room, host::Room::kReserved);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0) << "the write is still held in the buffer";
  // On Linux st_blocks counts units of 512 bytes whatever the file system's block size, so 8 MiB
  // is at least 16,384 of them.
  EXPECT_GE(uint64_t(info.st_blocks) * 512, uint64_t{8} << 20);

  ASSERT_TRUE(files.SyncFile(file));
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 3) << "a sync sends what the buffer holds";

  // The file already ends at 3, so the cut changes no size and drops only the blocks beyond it.
  // The bound of 1 MiB leaves the file system some slack for the block holding the three bytes.
  ASSERT_TRUE(riff::SeekTo(file, 3));
  ASSERT_TRUE(files.TruncateFile(file));
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_LT(uint64_t(info.st_blocks) * 512, uint64_t{1} << 20)
      << "the cut gives the reserved room back";
  EXPECT_NE(SandrelCloseFile(file), 0);
  EXPECT_EQ(Contents(path), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// The system's file: gathered writes at offsets, reads, its size; room
// reserved past its end is given back by a cut, and can be reserved anew.
TEST(PosixFiles, SystemFileWritesReadsAndReserves) {
  TempDir dir;
  const auto path = dir / "file.bin";
  platform::FileSystem &files = platform::SystemFiles();
  const std::string utf8 = path.string();
  std::unique_ptr<platform::File> file =
      files.Create(platform::FilePath::Utf8(utf8.c_str()));
  ASSERT_TRUE(file);
  // The pieces go out back to back from offset 4, and the empty one in the middle adds nothing: 2
  // + 0 + 3 = 5 bytes written, and a size of 4 + 5 = 9.
  const platform::Piece pieces[] = {{"ab", 2}, {"", 0}, {"cde", 3}};
  uint64_t written = 0;
  ASSERT_TRUE(file->WriteGathered(4, pieces, &written));
  EXPECT_EQ(written, 5u);
  uint64_t size = 0;
  ASSERT_TRUE(file->Size(size));
  EXPECT_EQ(size, 9u);
  char back[9] = {};
  ASSERT_TRUE(file->Read(0, back, 9));
  // The length is given because the literal begins with NUL bytes; without it the expected string
  // would be empty.
  EXPECT_EQ(std::string(back, 9), std::string("\0\0\0\0abcde", 9));
  // Nine bytes from offset 5 would end at 14, past the size of 9. Such a read fails as a whole and
  // is not reported as a short success.
  EXPECT_FALSE(file->Read(5, back, 9)) << "the file holds fewer bytes";
  platform::FileIdentity identity;
  EXPECT_TRUE(file->Identity(identity));

  // Asks the system by path each time, so the figure does not depend on what the File object
  // believes it has reserved.
  auto allocated = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return uint64_t(info.st_blocks) * 512;
  };
  const platform::Room room = file->Reserve(0, 8u << 20);
  if (room != platform::Room::kUnsupported) {
    ASSERT_EQ(room, platform::Room::kReserved);
    EXPECT_GE(allocated(), uint64_t{8} << 20);
    ASSERT_TRUE(file->Truncate(3));
    EXPECT_LT(allocated(), uint64_t{1} << 20) << "the cut gives the room back";
    ASSERT_EQ(file->Reserve(3, 4u << 20), platform::Room::kReserved);
    EXPECT_GE(allocated(), uint64_t{4} << 20)
        << "room given back is reserved again";
    // The variable still holds 9 from before the cut, so finding 3 here proves both the cut and
    // that the second Reserve left the size alone.
    ASSERT_TRUE(file->Size(size));
    EXPECT_EQ(size, 3u) << "reserving changes no size";
  }
  EXPECT_TRUE(file->Sync());
  EXPECT_TRUE(file->Close());

  std::unique_ptr<platform::File> again =
      files.OpenExisting(platform::FilePath::Utf8(utf8.c_str()), false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Write(0, "x", 1)) << "opened for reading only";
  EXPECT_TRUE(again->Close());
  EXPECT_TRUE(files.Remove(platform::FilePath::Utf8(utf8.c_str())));
  // Opening a removed file yields a null pointer: OpenExisting does not create what is missing.
  EXPECT_FALSE(
      files.OpenExisting(platform::FilePath::Utf8(utf8.c_str()), false));
}

// A recording that announces no length has a header region of tens of
// megabytes (room for every super-index entry such a length may need); its
// filler is a hole, so the file takes a few megabytes on disk, and reads as
// a finished file with zeros there.
TEST(PosixFiles, UnusedHeaderRoomTakesNoDisk) {
  TempDir dir;
  const auto path = dir / "sparse.avi";
  Sandrel writer;
  const MainAVIHeader main = MainHeader(0xFFFFFFFF);
  ASSERT_EQ(writer.Open(ToHostPath(path).c_str(), &main), 0);
  const AVIStreamHeader header = VideoHeader();
  const BITMAPINFOHEADER format = Bitmap(16, 16);
  ASSERT_EQ(writer.AddStream(nullptr, &header, &format, sizeof format), 0);
  const std::vector<uint8_t> frame(768, 0x11);
  // The frames come to 100 * 768 = 76,800 bytes, so nearly all of the size checked below is header
  // room. st_size counts the hole, while st_blocks counts only what is allocated.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(writer.Write(0, frame.data(), 768, 0x6364, AVIIF_KEYFRAME), 0);
  }
  ASSERT_EQ(writer.Close(100, 0), 0);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  ASSERT_GT(uint64_t(info.st_size), uint64_t{30} << 20);
  EXPECT_LT(uint64_t(info.st_blocks) * 512, uint64_t{4} << 20);
  // The checker reads every filler through and finds only zeros there.
  const avi::AviReport report = avi::CheckAviStructure(FileSource(path));
  EXPECT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_EQ(report.streams.size(), 1u);
  EXPECT_EQ(report.streams[0].chunks.size(), 100u);
}

TEST(PosixFiles, PathsArriveAsUtf16AndOpenAsUtf8) {
  TempDir dir;
  HostPath path = ToHostPath(dir.path());
  // U+00E9 is one UTF-16 unit and two UTF-8 bytes, C3 A9. U+1F3AC needs the surrogate pair D83C
  // DFAC, which must be joined into the four bytes F0 9F 8E AC and not converted half by half.
  path += u"/\u00e9t\u00e9-\U0001F3AC.avi";
  SandrelHandle file = SandrelCreateFile(path.c_str());
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_NE(SandrelCloseFile(file), 0);
  EXPECT_TRUE(std::filesystem::exists(
      dir.path() / "\xC3\xA9t\xC3\xA9-\xF0\x9F\x8E\xAC.avi"));
}

TEST(PosixFiles, UnusablePathsAreRefused) {
  TempDir dir;
  HostPath loneSurrogate = ToHostPath(dir.path());
  loneSurrogate += u"/bad";
  // Appended as a number because a string literal may not name a surrogate. Half a pair stands for
  // no character, so the path has no valid UTF-8 form.
  loneSurrogate += char16_t{0xD800};
  const HostPath missingDirectory = ToHostPath(dir / "no" / "such.avi");
  for (const HostPath &path : {HostPath(), loneSurrogate, missingDirectory}) {
    EXPECT_EQ(SandrelCreateFile(path.c_str()), INVALID_HANDLE_VALUE);
  }
  EXPECT_EQ(SandrelCloseFile(INVALID_HANDLE_VALUE), 0);
}

TEST(PosixFiles, SeeksBeforeTheStartFail) {
  TempDir dir;
  SandrelHandle file = SandrelCreateFile(ToHostPath(dir / "f").c_str());
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A new file stands at 0, so one byte back would be -1. SeekFile64 reports failure as nonzero,
  // the reverse of SandrelCloseFile.
  const int64_t back = -1;
  EXPECT_NE(
      host::Files().SeekFile64(file, &back, nullptr, host::kSeekFromCurrent),
      0);
  EXPECT_NE(host::Files().SeekFile64(file, nullptr, nullptr, 2), 0)
      << "only the start and the current position are origins";
  SandrelCloseFile(file);
}

TEST(PosixFileSystemLimits, TableOfFileSystems) {
  struct Case {
    const char *name;
    uint64_t type;
    uint64_t blockSize;
    uint64_t largest;
  };
  // The type and block size are passed in, so none of these file systems needs to be mounted. The
  // ext4 rows differ only in block size: 4096 gives 16 TiB less 4 KiB, 1024 gives 4 TiB less 1
  // KiB.
  const Case cases[] = {
      {"fat", 0x4D44, 4096, 0xFFFFFFFFull},
      {"ext4 with 4 KiB blocks", 0xEF53, 4096, 0xFFFFFFFFull * 4096},
      {"ext4 with 1 KiB blocks", 0xEF53, 1024, 0xFFFFFFFFull * 1024},
      {"ntfs3", 0x7366746E, 4096, (1ull << 44) - (1ull << 16)},
      {"xfs", 0x58465342, 4096, 0x7FFFFFFFFFFFFFFFull},
      {"tmpfs", 0x01021994, 4096, 0x7FFFFFFFFFFFFFFFull},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(host::posix::LargestFileOnFileSystem(c.type, c.blockSize),
              c.largest)
        << c.name;
  }
}

TEST(PosixFileSystemLimits, QueryIsBoundByTheProcessFileSizeLimit) {
  TempDir dir;
  const HostPath path = ToHostPath(dir.path());
  uint64_t unbounded = 0;
  ASSERT_GE(host::Files().QueryMaxFileSize(path.c_str(), unbounded), 0);
  EXPECT_GE(unbounded, 0x7FFFFFFFull);

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again without privileges.
  struct rlimit lowered = saved;
  lowered.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  uint64_t bounded = 0;
  const int32_t status = host::Files().QueryMaxFileSize(path.c_str(), bounded);
  // The limit holds for the whole process, so it is restored before the results are checked;
  // otherwise later tests could be stopped when writing past 1 MiB.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_GE(status, 0);
  EXPECT_EQ(bounded, uint64_t{1} << 20);
}

TEST(PosixFileSystemLimits, QueryFailsForAPathThatDoesNotExist) {
  TempDir dir;
  uint64_t size = 123;
  // Neither the file nor its directory exists, so there is no file system to ask, and the status
  // is negative.
  EXPECT_LT(host::Files().QueryMaxFileSize(
                ToHostPath(dir / "missing" / "x").c_str(), size),
            0);
}

} // namespace
} // namespace sandrel::test
#endif
