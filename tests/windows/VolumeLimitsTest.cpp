// The largest file of a volume: the file-system table and the query on a
// path. (Wine reports "NTFS" for every path, so the table is checked by
// name.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "WindowsTestFiles.h"
#include "platform/HostServices.h"
#include "platform/win32/VolumeLimits.h"

namespace {

using sandrel::host::PlatformFiles;
using sandrel::host::win32::LargestFileOnFileSystem;
using sandrel::wintest::ScratchDirectory;

constexpr uint64_t kFat = 0xFFFFFFFFull;
constexpr uint64_t kNtfs = 0xFFFFFFF0000ull; // 16 TiB - 64 KiB
constexpr uint64_t kExFat = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kRefs = 35ull << 50;

TEST(FileSystemTable, MapsEachNameToItsLargestFile) {
  struct Case {
    const wchar_t *name;
    uint64_t largest;
  } cases[] = {
      {L"FAT", kFat},
      {L"FAT12", kFat},
      {L"FAT16", kFat},
      {L"FAT32", kFat},
      {L"exFAT", kExFat},
      {L"NTFS", kNtfs},
      {L"ReFS", kRefs},
      {L"ntfs", kNtfs},
      {L"EXFAT", kExFat},
      {L"fat32", kFat},
      {L"refs", kRefs},
      // Unknown or missing names get the smallest limit.
      {L"UDF", kFat},
      {L"CDFS", kFat},
      {L"NTFS5", kFat},
      {L"NTF", kFat},
      {L"", kFat},
      {nullptr, kFat},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.name != nullptr ? std::wstring(c.name) : L"(null)"));
    EXPECT_EQ(LargestFileOnFileSystem(c.name), c.largest);
  }
}

TEST(FileSystemTable, EveryKnownFileSystemTakesAFileOfFourGigabytesLessOne) {
  for (const wchar_t *name : {L"FAT", L"FAT32", L"exFAT", L"NTFS", L"ReFS"}) {
    EXPECT_GE(LargestFileOnFileSystem(name), kFat);
  }
  // Only the volumes beyond FAT let a file grow past 4 GiB.
  for (const wchar_t *name : {L"exFAT", L"NTFS", L"ReFS"}) {
    EXPECT_GT(LargestFileOnFileSystem(name), uint64_t{1} << 32);
  }
}

TEST(VolumeQuery, ReportsTheLimitOfTheVolumeHoldingThePath) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.ok());
  // The name the volume gives for itself, asked independently of the layer.
  const std::wstring drive = dir.path().substr(0, 3);
  ASSERT_EQ(drive[1], L':');
  wchar_t fileSystem[MAX_PATH + 1] = {};
  ASSERT_NE(GetVolumeInformationW(drive.c_str(), nullptr, 0, nullptr, nullptr,
                                  nullptr, fileSystem, MAX_PATH + 1),
            FALSE);
  const uint64_t expected = LargestFileOnFileSystem(fileSystem);

  // A file that exists, one that does not exist yet, and the directory.
  for (const std::wstring &path :
       {dir.File(L"present.avi"), dir.File(L"absent.avi"), dir.path()}) {
    SCOPED_TRACE(testing::Message() << path);
    if (path == dir.File(L"present.avi")) {
      ASSERT_TRUE(sandrel::wintest::WriteFileBytes(path, {1}));
    }
    uint64_t size = 0;
    EXPECT_EQ(PlatformFiles().QueryMaxFileSize(path.c_str(), size), 0);
    EXPECT_EQ(size, expected);
  }
}

TEST(VolumeQuery, FailsWithANegativeStatusWhenNoVolumeAnswers) {
  const wchar_t letter = sandrel::wintest::UnusedDriveLetter();
  ASSERT_NE(letter, L'\0');
  const std::wstring onMissingDrive = std::wstring(1, letter) + L":\\out.avi";
  struct Case {
    const char *name;
    const wchar_t *path;
  } cases[] = {
      {"drive without a volume", onMissingDrive.c_str()},
      {"empty path", L""},
      {"null path", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t size = 12345;
    EXPECT_LT(PlatformFiles().QueryMaxFileSize(c.path, size), 0);
    EXPECT_EQ(size, 12345u);
  }
}

} // namespace
