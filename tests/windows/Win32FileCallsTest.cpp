// The Windows file layer on real files: creating, writing, seeking and
// closing through the platform's file services.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "WindowsTestFiles.h"
#include "platform/HostServices.h"

namespace {

using sandrel::host::FileServices;
using sandrel::host::kAccessReadWrite;
using sandrel::host::kAttributeNormal;
using sandrel::host::kCreateAlways;
using sandrel::host::kSeekFromCurrent;
using sandrel::host::kSeekFromStart;
using sandrel::host::kShareRead;
using sandrel::host::PlatformFiles;
using sandrel::wintest::ReadFileBytes;
using sandrel::wintest::ScratchDirectory;
using sandrel::wintest::WriteFileBytes;

// Each test gets its own scratch directory and a path inside it, but no open file. A test has to
// call OpenFile before Write, Tell or CloseAndRead, since these work on the member handle.
class Win32FileCalls : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    path = dir.File(L"out.bin");
  }

  // This also runs after a failed assertion, so a test may stop with its file still open. The
  // handle is closed here, before the members are destroyed, because a handle that does not share
  // deletion would keep the directory's destructor from removing the file.
  void TearDown() override {
    if (file != INVALID_HANDLE_VALUE) {
      files.CloseFile(file);
    }
  }

  HANDLE Create() {
    return files.CreateOutputFile(path.c_str(), kAccessReadWrite, kShareRead,
                                  kCreateAlways, kAttributeNormal);
  }

  // A failed ASSERT in a helper returns from the helper only. The test that called it carries on,
  // with the handle still invalid.
  void OpenFile() {
    file = Create();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
  }

  // Success alone is not enough: the reported count must also match the size, so a partial write
  // fails the test.
  void Write(const std::vector<uint8_t> &bytes) {
    uint32_t transferred = 0;
    ASSERT_TRUE(files.WriteBytes(
        file, bytes.data(), static_cast<uint32_t>(bytes.size()), &transferred));
    ASSERT_EQ(transferred, bytes.size());
  }

  // A null distance from the current position moves nothing and only reports where the file
  // stands. The variable starts with all bits set, so a call that leaves it untouched cannot pass
  // for position 0.
  uint64_t Tell() {
    uint64_t position = ~0ull;
    EXPECT_EQ(files.SeekFile64(file, nullptr, &position, kSeekFromCurrent), 0);
    return position;
  }

  // The member is reset after the close so that TearDown does not close the same handle twice.
  std::vector<uint8_t> CloseAndRead() {
    EXPECT_TRUE(files.CloseFile(file));
    file = INVALID_HANDLE_VALUE;
    return ReadFileBytes(path);
  }

  FileServices &files = PlatformFiles();
  ScratchDirectory dir;
  std::wstring path;
  HANDLE file = INVALID_HANDLE_VALUE;
};

TEST_F(Win32FileCalls, CreateTruncatesAnExistingFileAndStartsAtZero) {
  // The file needs old content, here 100 bytes, or the truncation could not be seen.
  ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(100, 0x55)));
  OpenFile();
  EXPECT_EQ(Tell(), 0u);
  EXPECT_TRUE(CloseAndRead().empty());
  // ReadFileBytes returns an empty vector for an unreadable file too, so the zero size is
  // confirmed from the file's attributes.
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  ASSERT_NE(
      GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes),
      FALSE);
  EXPECT_EQ(attributes.nFileSizeLow, 0u);
  EXPECT_EQ(attributes.nFileSizeHigh, 0u);
}

TEST_F(Win32FileCalls, OpenFileMayBeReadButNotWrittenByOthers) {
  OpenFile();
  // The reader has to share writing because the file is already open with write access. Without
  // FILE_SHARE_WRITE this open would fail whatever the first handle allows.
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) {
    CloseHandle(reader);
  }
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) {
    CloseHandle(writer);
  }
}

TEST_F(Win32FileCalls, CreateFailsWithoutAPathOrADirectory) {
  EXPECT_EQ(files.CreateOutputFile(nullptr, kAccessReadWrite, kShareRead,
                                   kCreateAlways, kAttributeNormal),
            INVALID_HANDLE_VALUE);
  // Creating a file does not create its parent directories, so the absent directory makes the call
  // fail.
  const std::wstring missing = dir.File(L"no-such-dir\\out.bin");
  EXPECT_EQ(files.CreateOutputFile(missing.c_str(), kAccessReadWrite,
                                   kShareRead, kCreateAlways, kAttributeNormal),
            INVALID_HANDLE_VALUE);
}

TEST_F(Win32FileCalls, WritesAppendAtThePositionAndAdvanceIt) {
  OpenFile();
  Write({1, 2, 3});
  EXPECT_EQ(Tell(), 3u);
  Write({4, 5});
  EXPECT_EQ(Tell(), 5u);
  EXPECT_EQ(CloseAndRead(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(Win32FileCalls, ZeroByteWriteSucceedsEvenWithoutABuffer) {
  OpenFile();
  Write({9, 8});
  // If a zero count were ignored, this 7 would turn up in the final content, which must stay 9, 8.
  const uint8_t one = 7;
  struct Case {
    const char *name;
    const void *data;
  } cases[] = {{"null buffer", nullptr}, {"buffer", &one}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a nonzero count shows that the call itself stores the 0.
    uint32_t transferred = 123;
    EXPECT_TRUE(files.WriteBytes(file, c.data, 0, &transferred));
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(Tell(), 2u);
  }
  EXPECT_EQ(CloseAndRead(), (std::vector<uint8_t>{9, 8}));
}

TEST_F(Win32FileCalls, WriteFailsOnBadHandlesAndMissingData) {
  OpenFile();
  const uint8_t data[4] = {1, 2, 3, 4};
  uint32_t transferred = 99;
  // Null data is refused once the count is above zero. The count is still set to 0 and the
  // position does not move.
  EXPECT_FALSE(files.WriteBytes(file, nullptr, 4, &transferred));
  EXPECT_EQ(transferred, 0u);
  EXPECT_EQ(Tell(), 0u);

  // Both values that stand for "no handle" in Windows calls are tried. The count of 0 is included
  // because an empty write succeeds on a good handle but must still fail on these.
  for (HANDLE bad : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    for (uint32_t count : {0u, 4u}) {
      SCOPED_TRACE(count);
      transferred = 99;
      EXPECT_FALSE(files.WriteBytes(bad, data, count, &transferred));
      EXPECT_EQ(transferred, 0u);
    }
  }
}

TEST_F(Win32FileCalls, WriteToAHandleWithoutWriteAccessFails) {
  ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3}));
  HANDLE reader =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const uint8_t data[2] = {5, 6};
  uint32_t transferred = 99;
  EXPECT_FALSE(files.WriteBytes(reader, data, 2, &transferred));
  EXPECT_EQ(transferred, 0u);
  EXPECT_TRUE(files.CloseFile(reader));
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
}

// The steps build on each other: each relative move starts where the step before it ended, so
// their order matters. From 10 the position goes to 4, then 4 + 3 = 7, stays at 7, returns to 0,
// jumps to 5 GiB, and 6 GiB more makes 11 GiB before the return to 2.
TEST_F(Win32FileCalls, SeekServesTellSeekRewindAndSkip) {
  OpenFile();
  Write({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});

  struct Step {
    const char *form;
    // False passes a null distance instead of a pointer to 0. Both forms must count as a move by
    // zero.
    bool hasDistance;
    int64_t distance;
    uint32_t origin;
    uint64_t expected;
  } steps[] = {
      {"tell", false, 0, kSeekFromCurrent, 10},
      {"seek to a position", true, 4, kSeekFromStart, 4},
      {"skip forward", true, 3, kSeekFromCurrent, 7},
      {"skip forward by 0", true, 0, kSeekFromCurrent, 7},
      {"rewind", false, 0, kSeekFromStart, 0},
      {"seek past the 32-bit range", true, int64_t{5} << 30, kSeekFromStart,
       uint64_t{5} << 30},
      {"skip past the 32-bit range", true, int64_t{3} << 31, kSeekFromCurrent,
       (uint64_t{5} << 30) + (uint64_t{3} << 31)},
      {"seek back to a position", true, 2, kSeekFromStart, 2},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.form);
    // No position is requested here, which also shows that the output pointer may be null. Tell
    // then checks the move with a separate call.
    EXPECT_EQ(files.SeekFile64(file,
                               step.hasDistance ? &step.distance : nullptr,
                               nullptr, step.origin),
              0);
    EXPECT_EQ(Tell(), step.expected);
  }

  // The new position is reported by any move, not only by a tell.
  const int64_t six = 6;
  uint64_t position = 0;
  EXPECT_EQ(files.SeekFile64(file, &six, &position, kSeekFromStart), 0);
  EXPECT_EQ(position, 6u);
  // The byte replaces the one at offset 6 and the file keeps its ten bytes. The earlier seeks far
  // past the end did not lengthen it, because only a write or a truncation changes the size.
  Write({0xAA});
  EXPECT_EQ(CloseAndRead(),
            (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 0xAA, 7, 8, 9}));
}

TEST_F(Win32FileCalls, WriteBeyondTheEndExtendsTheFileWithZeros) {
  OpenFile();
  Write({1, 2});
  // With two bytes written, a seek to 20 and one more byte give a length of 21, with offsets 2 to
  // 19 reading as zero.
  const int64_t at = 20;
  ASSERT_EQ(files.SeekFile64(file, &at, nullptr, kSeekFromStart), 0);
  Write({3});
  std::vector<uint8_t> expected(21, 0);
  expected[0] = 1;
  expected[1] = 2;
  expected[20] = 3;
  EXPECT_EQ(CloseAndRead(), expected);
}

TEST_F(Win32FileCalls, TruncateEndsTheFileAtThePosition) {
  OpenFile();
  Write({1, 2, 3, 4, 5, 6});
  // Six bytes are cut to two and the position stays at 2, so the next write lands directly behind
  // them and the file ends with three bytes.
  const int64_t at = 2;
  ASSERT_EQ(files.SeekFile64(file, &at, nullptr, kSeekFromStart), 0);
  ASSERT_TRUE(files.TruncateFile(file));
  EXPECT_EQ(Tell(), 2u);
  Write({9});
  EXPECT_EQ(CloseAndRead(), (std::vector<uint8_t>{1, 2, 9}));
  EXPECT_FALSE(files.TruncateFile(INVALID_HANDLE_VALUE));
}

TEST_F(Win32FileCalls, InvalidSeeksFailAndKeepThePosition) {
  OpenFile();
  Write({1, 2, 3, 4});
  // From position 4 a move by -5 would end at -1, before the start of the file. The call must fail
  // and leave both the position and the caller's 77 unchanged.
  const int64_t back = -5;
  const int64_t some = 1;
  uint64_t position = 77;
  EXPECT_NE(files.SeekFile64(file, &back, &position, kSeekFromCurrent), 0);
  EXPECT_EQ(position, 77u);
  EXPECT_NE(files.SeekFile64(file, &some, nullptr, 2 /* from the end */), 0);
  EXPECT_EQ(Tell(), 4u);
  EXPECT_NE(files.SeekFile64(INVALID_HANDLE_VALUE, nullptr, &position,
                             kSeekFromCurrent),
            0);
  EXPECT_NE(files.SeekFile64(nullptr, nullptr, &position, kSeekFromCurrent), 0);
  EXPECT_EQ(position, 77u);
}

TEST_F(Win32FileCalls, CloseReleasesTheHandleAndRefusesNonHandles) {
  OpenFile();
  EXPECT_TRUE(files.CloseFile(file));
  // The value is dropped at once, since Windows may reuse a closed handle's value and TearDown
  // could then close some other object.
  file = INVALID_HANDLE_VALUE;
  // Once closed, the file can be opened for writing by anyone.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The writer shares nothing, so this open succeeds only when no other handle with read or write
  // access to the file is left.
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) {
    CloseHandle(writer);
  }
  EXPECT_FALSE(files.CloseFile(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(files.CloseFile(nullptr));
}

} // namespace
