// Open with a UTF-8 path on POSIX: the file gets exactly the path's bytes
// as its name, and bytes that are not UTF-8 create nothing.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Sandrel.h"
#include "SandrelStreams.h"
#include "support/TestFiles.h"

namespace sandrel::test {
namespace {

int32_t WriteOneFrame(const char *path) {
  const MainAVIHeader header = MakeMainHeader(1, {25, 1});
  const VideoStream video = MakeVideoStream(kBiRgb, 4, 2, 24, {25, 1});
  const std::vector<uint8_t> frame(video.format.biSizeImage, 0x40);
  Sandrel writer;
  int32_t result = writer.Open(path, &header);
  if (result == 0) {
    result = writer.AddStream(nullptr, &video.header, &video.format,
                              sizeof video.format);
  }
  if (result == 0) {
    result = writer.Write(0, frame.data(), video.format.biSizeImage,
                          kUncompressedVideoChunk, kKeyFrame);
  }
  const int32_t closed = writer.Close(result == 0 ? 1 : 0, 0);
  return result != 0 ? result : closed;
}

std::vector<std::string> NamesIn(const std::filesystem::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().native());
  }
  return names;
}

// Every form a C++ host holds a path in opens the file: a UTF-8 literal, a
// std::string, a std::filesystem::path, a wide and a UTF-16 literal.
TEST(Utf8Path, EveryPathFormOfCppOpens) {
  const MainAVIHeader header = MakeMainHeader(1, {25, 1});
  const std::string name = "\xC3\x9C"
                           "berblick.avi";
  struct Case {
    const char *form;
    int32_t (*open)(Sandrel &, const MainAVIHeader &);
  };
  const Case cases[] = {
      {"const char *",
       [](Sandrel &w, const MainAVIHeader &h) {
         return w.Open("\xC3\x9C"
                       "berblick.avi",
                       &h);
       }},
      {"std::string",
       [](Sandrel &w, const MainAVIHeader &h) {
         return w.Open(std::string("\xC3\x9C"
                                   "berblick.avi"),
                       &h);
       }},
      {"std::filesystem::path",
       [](Sandrel &w, const MainAVIHeader &h) {
         return w.Open(std::filesystem::path(u8"\u00DCberblick.avi"), &h);
       }},
      // (std::filesystem converts wide text by the locale's code set, which
      // a program that never set one has only for ASCII.)
      {"wide literal",
       [](Sandrel &w, const MainAVIHeader &h) {
         return w.Open(L"Uberblick.avi", &h);
       }},
      {"UTF-16 literal",
       [](Sandrel &w, const MainAVIHeader &h) {
         return w.Open(u"\u00DCberblick.avi", &h);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.form);
    TempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Sandrel writer;
    const int32_t opened = c.open(writer, header);
    const int32_t closed = writer.Close(0, 0);
    std::filesystem::current_path(before);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(NamesIn(dir.path()),
              std::vector<std::string>{
                  std::string(c.form) == "wide literal" ? "Uberblick.avi"
                                                         : name});
  }
}

TEST(Utf8Path, NonAsciiNameIsCreatedWithItsOwnBytes) {
  TempDir dir;
  // Two-, three- and four-byte sequences: Ü, 日本, U+1F3AC (a surrogate
  // pair in UTF-16).
  const std::string name = "\xC3\x9C"
                           "berblick \xE6\x97\xA5\xE6\x9C\xAC "
                           "\xF0\x9F\x8E\xAC.avi";
  const std::string path = dir.path().native() + "/" + name;
  ASSERT_EQ(WriteOneFrame(path.c_str()), 0);
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{name});
  std::ifstream file(path, std::ios::binary);
  char head[12] = {};
  file.read(head, sizeof head);
  EXPECT_EQ(std::string(head, 4), "RIFF");
  EXPECT_EQ(std::string(head + 8, 4), "AVI ");
}

TEST(Utf8Path, BytesThatAreNotUtf8CreateNothing) {
  TempDir dir;
  const char *const invalid[] = {
      "bad\xC3(.avi",            // lead byte without continuation
      "bad\x80.avi",             // stray continuation byte
      "bad\xC0\xAF.avi",         // overlong '/'
      "bad\xED\xA0\x80.avi",     // encoded surrogate
      "bad\xF4\x90\x80\x80.avi", // past U+10FFFF
      "bad\xE6\x97.avi",         // cut sequence
  };
  for (const char *name : invalid) {
    const std::string path = dir.path().native() + "/" + name;
    EXPECT_EQ(WriteOneFrame(path.c_str()), AVIERR_FILEOPEN) << path;
  }
  EXPECT_TRUE(NamesIn(dir.path()).empty());
  Sandrel writer;
  const MainAVIHeader header = MakeMainHeader(1, {25, 1});
  EXPECT_EQ(writer.Open(nullptr, &header), AVIERR_FILEOPEN);
}

} // namespace
} // namespace sandrel::test
#endif
