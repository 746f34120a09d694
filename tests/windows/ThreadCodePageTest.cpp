// Marker texts are read in the calling thread's ANSI code page, which
// follows the thread's locale, and become UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "markers/MarkerRecord.h"

namespace {

using sandrel::markers::ConvertMarkerText;
using sandrel::markers::MarkerText;

// Converts the same bytes under different thread locales and compares the UTF-8 results. The main
// probe is 0xE9, a different letter in each of code pages 1251, 1252 and 1253, so a conversion
// with one fixed code page cannot pass every case. Both tests put the original locale back,
// because it belongs to the thread and would affect later conversions there.
constexpr LCID kRussian =
    MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), SORT_DEFAULT);
constexpr LCID kEnglish =
    MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
constexpr LCID kGreek =
    MAKELCID(MAKELANGID(LANG_GREEK, SUBLANG_GREEK_GREECE), SORT_DEFAULT);

// Returns 0 when the query fails, which matches none of the expected code pages. Windows gives the
// number as at most five decimal digits, so eight characters are enough.
UINT AnsiCodePageOf(LCID locale) {
  wchar_t digits[8] = {};
  if (GetLocaleInfoW(locale, LOCALE_IDEFAULTANSICODEPAGE, digits, 8) == 0) {
    return 0;
  }
  return static_cast<UINT>(std::stoul(digits));
}

// A failed conversion gives an empty vector; a successful one holds at least the terminating zero,
// which size includes, so the two can be told apart.
std::vector<uint8_t> BytesOf(const std::optional<MarkerText> &text) {
  if (!text) {
    return {};
  }
  const auto *bytes = reinterpret_cast<const uint8_t *>(text->bytes.get());
  return std::vector<uint8_t>(bytes, bytes + text->size);
}

// Converts under the given thread locale and restores the previous one.
std::optional<MarkerText> ConvertUnder(LCID locale, const char *text) {
  const LCID previous = GetThreadLocale();
  if (SetThreadLocale(locale) == FALSE) {
    ADD_FAILURE() << "SetThreadLocale(" << locale << ") failed";
    return std::nullopt;
  }
  std::optional<MarkerText> converted = ConvertMarkerText(text);
  SetThreadLocale(previous);
  return converted;
}

struct Case {
  const char *name;
  LCID locale;
  UINT codePage;
  const char *text;
  std::vector<uint8_t> utf8;
};

TEST(ThreadCodePage, TextFollowsTheCodePageOfTheThreadLocale) {
  const Case cases[] = {
      {"Russian, e9 is Cyrillic short i",
       kRussian,
       1251,
       "\xE9",
       {0xD0, 0xB9, 0x00}},
      {"English, e9 is e acute", kEnglish, 1252, "\xE9", {0xC3, 0xA9, 0x00}},
      {"Greek, e9 is iota", kGreek, 1253, "\xE9", {0xCE, 0xB9, 0x00}},
      {"Russian, mixed with ASCII",
       kRussian,
       1251,
       "a\xE9z",
       {0x61, 0xD0, 0xB9, 0x7A, 0x00}},
      {"English, ASCII stays as it is",
       kEnglish,
       1252,
       "ab",
       {0x61, 0x62, 0x00}},
      {"Russian, ASCII stays as it is",
       kRussian,
       1251,
       "ab",
       {0x61, 0x62, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Checked first, so a system that maps the locale to another code page stops here instead of
    // looking like a conversion error.
    ASSERT_EQ(AnsiCodePageOf(c.locale), c.codePage);
    const std::optional<MarkerText> converted = ConvertUnder(c.locale, c.text);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(converted->size, c.utf8.size());
    EXPECT_EQ(BytesOf(converted), c.utf8);
  }
}

TEST(ThreadCodePage, ThreadsWithDifferentLocalesConvertDifferently) {
  const LCID previous = GetThreadLocale();
  ASSERT_NE(SetThreadLocale(kEnglish), FALSE);
  std::vector<uint8_t> onOtherThread;
  std::thread other([&onOtherThread] {
    if (SetThreadLocale(kRussian) != FALSE) {
      onOtherThread = BytesOf(ConvertMarkerText("\xE9"));
    }
  });
  // Joining first puts the conversion below after the other thread's locale change, so an English
  // result shows that the change stayed on that thread.
  other.join();
  const std::vector<uint8_t> onThisThread = BytesOf(ConvertMarkerText("\xE9"));
  SetThreadLocale(previous);
  EXPECT_EQ(onOtherThread, (std::vector<uint8_t>{0xD0, 0xB9, 0x00}));
  EXPECT_EQ(onThisThread, (std::vector<uint8_t>{0xC3, 0xA9, 0x00}));
}

} // namespace
