// Marker texts are converted from the calling thread's code set, which on
// POSIX is the code set of the thread's current locale.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <locale.h>
#include <string>
#include <thread>

#include "markers/MarkerRecord.h"
#include "support/FaultInjection.h"
#include "support/MemoryFiles.h"

namespace sandrel::test {
namespace {

// Uses a locale on the calling thread for a scope.
class ThreadLocale {
public:
  // If newlocale fails, the thread keeps the locale it had and ok() returns false, so callers
  // check ok() before relying on the conversion.
  explicit ThreadLocale(const char *name)
      : locale_(newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr))) {
    if (locale_ != static_cast<locale_t>(nullptr)) {
      previous_ = uselocale(locale_);
    }
  }
  // The old locale goes back first, because freeing a locale that a thread still uses is
  // undefined.
  ~ThreadLocale() {
    if (locale_ != static_cast<locale_t>(nullptr)) {
      uselocale(previous_);
      freelocale(locale_);
    }
  }
  // A copy would free the same locale a second time.
  ThreadLocale(const ThreadLocale &) = delete;
  ThreadLocale &operator=(const ThreadLocale &) = delete;
  bool ok() const { return locale_ != static_cast<locale_t>(nullptr); }

private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

// A single-byte Latin-1 locale; the CI script makes one with localedef.
const char *const kLatin1Locales[] = {"en_US.ISO-8859-1", "en_US.iso88591",
                                      "de_DE.ISO-8859-1", "fr_FR.ISO-8859-1"};

// Locale names differ between systems, so each is tried by creating it. A null result means none
// exists, and the tests then skip.
const char *FindLatin1Locale() {
  for (const char *name : kLatin1Locales) {
    locale_t probe =
        newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (probe != static_cast<locale_t>(nullptr)) {
      freelocale(probe);
      return name;
    }
  }
  return nullptr;
}

std::string Converted(const char *text) {
  std::optional<markers::MarkerText> converted =
      markers::ConvertMarkerText(text);
  if (!converted) {
    return "<absent>";
  }
  // The size counts the terminating null, which is why expected strings are built with an explicit
  // length, such as 3 for "ab".
  return std::string(converted->bytes.get(), converted->size);
}

TEST(TextConversion, Utf8LocaleKeepsUtf8AndRefusesInvalidBytes) {
  ThreadLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  EXPECT_EQ(Converted("ab"), std::string("ab\0", 3));
  EXPECT_EQ(Converted("\xC3\xA9t\xC3\xA9"),
            std::string("\xC3\xA9t\xC3\xA9\0", 6));
  EXPECT_EQ(Converted("\xE9"), "<absent>")
      << "a lone Latin-1 byte is not UTF-8";
}

TEST(TextConversion, SingleByteLocaleMapsE9ToUtf8) {
  const char *name = FindLatin1Locale();
  if (name == nullptr) {
    GTEST_SKIP() << "no Latin-1 locale on this machine (make one with "
                    "localedef -f ISO-8859-1 -i en_US en_US.ISO-8859-1)";
  }
  ThreadLocale latin1(name);
  ASSERT_TRUE(latin1.ok());
  EXPECT_EQ(Converted("\xE9"), std::string("\xC3\xA9\0", 3));
  // Three letters, two bytes for E9, a space, two bytes for FF and the null make 9.
  EXPECT_EQ(Converted("caf\xE9 \xFF"),
            std::string("caf\xC3\xA9 \xC3\xBF\0", 9));
}

TEST(TextConversion, EachThreadUsesItsOwnLocale) {
  const char *name = FindLatin1Locale();
  if (name == nullptr) {
    GTEST_SKIP() << "no Latin-1 locale on this machine";
  }
  ThreadLocale utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  std::string onLatin1Thread;
  std::thread other([&] {
    // uselocale acts on the calling thread alone, so the object has to be built inside the lambda.
    ThreadLocale latin1(name);
    onLatin1Thread = Converted("\xE9");
  });
  other.join();
  EXPECT_EQ(onLatin1Thread, std::string("\xC3\xA9\0", 3));
  // This thread still reads UTF-8 after the other one used Latin-1, so the lone byte is refused
  // here.
  EXPECT_EQ(Converted("\xE9"), "<absent>");
}

TEST(TextConversion, PlainCLocaleReadsUtf8) {
  for (const char *name : {"C", "POSIX"}) {
    ThreadLocale ascii(name);
    ASSERT_TRUE(ascii.ok()) << name;
    EXPECT_EQ(Converted("plain"), std::string("plain\0", 6)) << name;
    // The literal is split because a hex escape takes in every hex digit that follows: the "be"
    // would otherwise join 9C.
    EXPECT_EQ(Converted("\xC3\x9C"
                        "berblick"),
              std::string("\xC3\x9C"
                          "berblick\0",
                          11))
        << name;
    EXPECT_EQ(Converted("\xE9"), "<absent>") << name << ": not UTF-8";
  }
}

TEST(TextConversion, AnyFailedConversionStepLeavesTheTextAbsent) {
  ThreadLocale utf8("C.UTF-8");
  // Each object refers to the one before it, so the order of declaration matters: destruction runs
  // backwards and ends the scope first.
  MemoryFileSystem memory;
  FaultInjector faults(memory);
  ScopedFiles scope(faults);
  // Two calls to each conversion: one sizing, one converting.
  for (FileOp op : {FileOp::ToWide, FileOp::ToMultiByte}) {
    for (uint64_t k = 1; k <= 2; ++k) {
      // Clears the previous round's fault and call counts, so that k counts from this conversion.
      faults.Reset();
      faults.FailCall(op, k);
      EXPECT_EQ(Converted("text"), "<absent>")
          << FileOpName(op) << " call " << k;
    }
  }
  faults.Reset();
  EXPECT_EQ(Converted("text"), std::string("text\0", 5));
  // Exactly two calls of each kind confirm that the loop above, with k from 1 to 2, has failed
  // every one of them.
  EXPECT_EQ(faults.Calls(FileOp::ToWide), 2u);
  EXPECT_EQ(faults.Calls(FileOp::ToMultiByte), 2u);
}

} // namespace
} // namespace sandrel::test
#endif
