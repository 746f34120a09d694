// The writer on the Windows file layer, end to end: a small AVI file on
// disk, its markers converted in the thread's code page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Sandrel.h"
#include "SandrelStreams.h"
#include "WindowsTestFiles.h"

namespace {

using sandrel::wintest::ReadFileBytes;
using sandrel::wintest::ScratchDirectory;

// The first character goes into the lowest byte, as in the file: "RIFF" becomes 0x46464952 and
// compares directly with U32At. The array of five accepts a literal of four characters and its
// terminator.
constexpr uint32_t Fcc(const char (&t)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}

// The copy allows offsets that are not aligned. There is no range check, so the caller must know
// that four bytes follow the offset.
uint32_t U32At(const std::vector<uint8_t> &bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// Offset of the first occurrence of the four characters, or npos.
size_t Find(const std::vector<uint8_t> &bytes, const char (&tag)[5]) {
  const auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
  return at == bytes.end() ? std::string::npos
                           : static_cast<size_t>(at - bytes.begin());
}

constexpr int32_t kWidth = 4;
constexpr int32_t kHeight = 2;
// 4 * 2 * 3 = 24 bytes, an even size, so the frame chunks need no pad byte.
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3;
constexpr uint32_t kFrames = 3;

// Returns the first nonzero status, from Open or from AddStream, so a caller compares one value
// with 0. The stream's number is not passed on; the test writes to stream 0.
int32_t OpenOneVideoStream(Sandrel &writer, const std::wstring &path) {
  MainAVIHeader main{};
  main.dwMicroSecPerFrame = 40000;
  main.dwFlags = AVIF_HASINDEX;
  main.dwTotalFrames = kFrames;
  main.dwWidth = kWidth;
  main.dwHeight = kHeight;
  const int32_t opened = writer.Open(path.c_str(), &main);
  if (opened != 0) {
    return opened;
  }
  const sandrel::VideoStream video =
      sandrel::MakeVideoStream(sandrel::kBiRgb, kWidth, kHeight, 24, {25, 1});
  static_assert(sandrel::RowBytes(kWidth, 24) * kHeight == kFrameBytes,
                "rows of four pixels need no padding");
  int32_t number = -1;
  return writer.AddStream(&number, &video.header, &video.format,
                          sizeof video.format);
}

TEST(WriterOnWindows, WritesACompleteFileWithItsMarker) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.ok());
  const std::wstring path = dir.File(L"clip.avi");
  {
    Sandrel writer;
    ASSERT_EQ(OpenOneVideoStream(writer, path), 0);
    // The Russian locale is in force only around AddMarker, whose text is converted by the
    // thread's code page. The old locale is restored so that later tests on this thread do not
    // inherit it.
    const LCID previous = GetThreadLocale();
    ASSERT_NE(
        SetThreadLocale(MAKELCID(
            MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), SORT_DEFAULT)),
        FALSE);
    writer.AddMarker(1000, 0, "\xE9", nullptr, nullptr, nullptr);
    SetThreadLocale(previous);
    std::vector<uint8_t> frame(kFrameBytes);
    for (uint32_t i = 0; i < kFrames; ++i) {
      // Each frame has its own fill value, 0x10, 0x11 and 0x12, so frames stored in the wrong
      // order are noticed below.
      std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(0x10 + i));
      ASSERT_EQ(writer.Write(0, frame.data(), kFrameBytes,
                             static_cast<uint16_t>('d' | 'c' << 8),
                             AVIIF_KEYFRAME),
                0);
    }
    // The file is read only after Close has succeeded and the writer has left its scope.
    ASSERT_EQ(writer.Close(kFrames, 0), 0);
  }

  const std::vector<uint8_t> file = ReadFileBytes(path);
  ASSERT_GE(file.size(), 12u);
  EXPECT_EQ(U32At(file, 0), Fcc("RIFF"));
  // A RIFF size leaves out the eight bytes of the id and the size field themselves.
  EXPECT_EQ(U32At(file, 4) + 8u, file.size());
  EXPECT_EQ(U32At(file, 8), Fcc("AVI "));

  // The three frames follow each other in 'movi' as "00dc" chunks.
  const size_t movi = Find(file, "movi");
  ASSERT_NE(movi, std::string::npos);
  for (uint32_t i = 0; i < kFrames; ++i) {
    // The list type takes 4 bytes and each chunk 8 + 24 = 32, so the chunks start 4, 36 and 68
    // bytes after the tag.
    const size_t chunk = movi + 4 + i * (8 + kFrameBytes);
    ASSERT_LE(chunk + 8 + kFrameBytes, file.size());
    EXPECT_EQ(U32At(file, chunk), Fcc("00dc"));
    EXPECT_EQ(U32At(file, chunk + 4), kFrameBytes);
    EXPECT_EQ(file[chunk + 8], 0x10 + i);
  }
  const size_t idx1 = Find(file, "idx1");
  ASSERT_NE(idx1, std::string::npos);
  // An index entry takes 16 bytes, so three frames give 48.
  EXPECT_EQ(U32At(file, idx1 + 4), kFrames * 16);

  // The chapter text, converted in code page 1251: 0xE9 is U+0439.
  const size_t chap = Find(file, "chap");
  ASSERT_NE(chap, std::string::npos);
  // Eight bytes of header and three of text: U+0439 is D0 B9 in UTF-8, followed by a terminating
  // zero.
  ASSERT_LE(chap + 11, file.size());
  EXPECT_EQ(U32At(file, chap + 4), 3u);
  EXPECT_EQ(
      std::vector<uint8_t>(file.begin() + chap + 8, file.begin() + chap + 11),
      (std::vector<uint8_t>{0xD0, 0xB9, 0x00}));
}

TEST(WriterOnWindows, OpenFailsWhenTheFileCannotBeCreated) {
  // A drive that does not exist makes the creation fail whatever rights the user running the test
  // has.
  const wchar_t letter = sandrel::wintest::UnusedDriveLetter();
  ASSERT_NE(letter, L'\0');
  const std::wstring path = std::wstring(1, letter) + L":\\clip.avi";
  Sandrel writer;
  MainAVIHeader main{};
  EXPECT_EQ(writer.Open(path.c_str(), &main), AVIERR_FILEOPEN);
}

} // namespace
