// A host that never calls setlocale runs in the "C" locale; its UTF-8
// marker texts reach the file unchanged.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <locale.h>
#include <thread>

#include "SandrelStreams.h"
#include "support/WriterFixture.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

class CLocaleMarkers : public WriterFixture {};

TEST_F(CLocaleMarkers, Utf8TextIsKeptUnderTheCLocale) {
  // A thread of its own, in the plain "C" locale whatever the process's.
  std::thread host([this] {
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    ASSERT_NE(c, static_cast<locale_t>(nullptr));
    const locale_t previous = uselocale(c);
    OpenWriter(MakeMainHeader(1, {25, 1}));
    AddVideo(4, 2);
    writer->AddMarker(0, 0,
                      "\xC3\x9C"
                      "berblick",
                      "caf\xC3\xA9", nullptr, nullptr);
    writer->AddMarker(40, 0, "bad \xE9", "plain", nullptr, nullptr);
    uselocale(previous);
    freelocale(c);
  });
  host.join();
  const uint8_t frame[24] = {};
  ASSERT_EQ(
      writer->Write(0, frame, sizeof frame, kUncompressedVideoChunk, kKeyFrame),
      0);
  ASSERT_EQ(writer->Close(1, 0), 0);

  const avi::AviReport report = avi::CheckAviStructure(*File());
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_EQ(report.markers.size(), 2u);
  EXPECT_EQ(report.markers[0].chapter, "\xC3\x9C"
                                       "berblick");
  EXPECT_EQ(report.markers[0].comment, "caf\xC3\xA9");
  EXPECT_FALSE(report.markers[1].chapter.has_value())
      << "a Latin-1 byte is not UTF-8: the text is left out";
  EXPECT_EQ(report.markers[1].comment, "plain");
}

} // namespace
} // namespace sandrel::test
#endif
