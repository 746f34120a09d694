// sandrel check, inspect, markers and repair on small hand-built files:
// laid out as other writers lay theirs out (valid), damaged in one place
// (named by the right problem code), cut short or left unfinished (told
// apart), and holding what once made the program abort (texts and names
// that are not UTF-8, empty reads, a FIFO).
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HandBuiltAvi.h"
#include "SampleFiles.h"
#include "ToolRun.h"
#include "support/avi/AviStructure.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace sandrel::test::interop {
namespace {

using avi::HandBuiltAvi;
using avi::PaletteChunk;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Reads four bytes lowest first, as AVI stores its numbers. The top byte is widened before its
// shift, because as an int a value of 0x80 or more would move into the sign bit: 10 00 00 80 gives
// 0x80000010. There is no bounds check, so at + 3 must lie inside b.
uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
// Overwrites four bytes in place, lowest first, and does not grow b. Offsets recorded when the
// file was built therefore still hold after an edit.
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k)
    b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}
// The sum wraps modulo 2^32, so a caller subtracts by passing a negated unsigned value, as
// WithoutIdx1 does.
void Add32(std::vector<uint8_t> &b, size_t at, uint32_t delta) {
  Put32(b, at, Get32(b, at) + delta);
}

// One edit of a freshly built file and what the program must say of it. A null problem or warning
// demands an empty list, so an edit with a side effect has to name it: FirstSegmentWithoutMovi
// also expects the "length" warning.
struct Fixture {
  const char *name;
  bool twoSegments;
  PaletteChunk palette;
  std::function<void(HandBuiltAvi &)> apply;
  int exitCode;
  const char *state;   // check --json "state"
  const char *problem; // a code among the problems, or null for none
  const char *warning; // a code among the warnings, or null for none
  // Compared with the first listed problem alone, so an edit that raises several relies on their
  // order.
  uint64_t offset;     // where the problem lies (UINT64_MAX: not checked)
  int problems;        // how many (-1: not checked)
};

// GoogleTest prints a failing parameter through this, which gives the fixture's name in the
// failure message.
std::ostream &operator<<(std::ostream &out, const Fixture &f) {
  return out << f.name;
}

// Zero could not mean "not checked", since it is a real expectation here: several fixtures want
// their problem at the RIFF header.
constexpr uint64_t kAnywhere = UINT64_MAX;

// The avih dwFlags field and AVIF_HASINDEX.
constexpr size_t kAvihFlags = 8 + 12;
constexpr uint32_t kHasIndex = 0x10;

// Cuts 'idx1', the file's last chunk, off the file and sets the avih
// dwFlags to flags.
void WithoutIdx1(HandBuiltAvi &f, uint32_t flags) {
  // The RIFF size has to drop by what is cut, and this must come before the resize, which loses
  // the old length. With 1000 bytes and 'idx1' at 900, the size goes from 992 to 892, which is
  // again the file's length less the 8 header bytes.
  Add32(f.bytes, 4, -static_cast<uint32_t>(f.bytes.size() - f.idx1));
  f.bytes.resize(f.idx1);
  // Replaces the whole field, so flags other than those passed in are cleared too. The field
  // follows the 8-byte chunk header and three 32-bit values.
  Put32(f.bytes, f.avih + kAvihFlags, flags);
}

// Makes the last stream's 'strf' one byte longer, odd, with 'strl' ending
// at its data, so that its pad byte lies behind 'strl' (mencoder's 23-byte
// AAC 'strf'). The two bytes come out of the filler: nothing behind moves.
void StrfPadBehindStrl(HandBuiltAvi &f) {
  const auto at = [&f](const char *tag, size_t from, size_t to) {
    const auto found =
        std::search(f.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                    f.bytes.begin() + static_cast<std::ptrdiff_t>(to), tag,
                    tag + 4);
    return static_cast<size_t>(found - f.bytes.begin());
  };
  size_t strl = 0;
  for (size_t s = at("strl", 0, f.filler); s < f.filler;
       s = at("strl", s + 4, f.filler)) {
    strl = s - 8;
  }
  const size_t strf = at("strf", strl, f.filler);
  const size_t end = strf + 8 + Get32(f.bytes, strf + 4);
  ASSERT_EQ(end, strl + 8 + Get32(f.bytes, strl + 4)) << "strf ends strl";
  const size_t hdrl = 12;
  ASSERT_EQ(std::memcmp(&f.bytes[hdrl + 8], "hdrl", 4), 0);
  f.bytes.insert(f.bytes.begin() + static_cast<std::ptrdiff_t>(end), 2, 0);
  const size_t filler = f.filler + 2;
  f.bytes.erase(f.bytes.begin() + static_cast<std::ptrdiff_t>(filler + 8),
                f.bytes.begin() + static_cast<std::ptrdiff_t>(filler + 10));
  Add32(f.bytes, filler + 4, static_cast<uint32_t>(-2));
  Add32(f.bytes, strf + 4, 1);
  Add32(f.bytes, strl + 4, 1);
  Add32(f.bytes, hdrl + 4, 2);
}

const Fixture kFixtures[] = {
    // Other writers' layouts, which readers take.
    {"Idx1OffsetsFromTheFileStart", false, PaletteChunk::kNone,
     [](HandBuiltAvi &f) {
       // GStreamer's avimux counts from the start of the file.
       for (size_t e = f.idx1 + 8; e < f.bytes.size(); e += 16)
         Add32(f.bytes, e + 8, static_cast<uint32_t>(f.movi[0] + 8));
     },
     0, "valid", nullptr, nullptr, kAnywhere, 0},
    {"NoIdx1AndHasIndexClear", false, PaletteChunk::kNone,
     [](HandBuiltAvi &f) {
       // GStreamer's audio-only files.
       WithoutIdx1(f, 0);
     },
     0, "valid", nullptr, nullptr, kAnywhere, 0},
    {"StdIndexCountedFromTheFirstChunksData", true, PaletteChunk::kNone,
     [](HandBuiltAvi &f) {
       // mencoder: qwBaseOffset at the first chunk's data, dwOffset 0.
       const size_t index = f.stdIndex[1][0];
       // qwBaseOffset is 64 bits wide. Its low half is enough for a file this small, and the high
       // half stays as built.
       const uint64_t base = Get32(f.bytes, index + 20);
       const uint32_t dwOffset = Get32(f.bytes, index + 32);
       // The base takes over what the entry gives up, so their sum still points at the same data:
       // 5000 + 12 becomes 5012 + 0. A further entry in use would have to lose the same dwOffset
       // to keep its place.
       Put32(f.bytes, index + 20, static_cast<uint32_t>(base + dwOffset));
       Put32(f.bytes, index + 32, 0);
     },
     0, "valid", nullptr, nullptr, kAnywhere, 0},
    {"StrfPadByteBehindItsList", false, PaletteChunk::kNone,
     StrfPadBehindStrl, 0, "valid", nullptr, "pad-byte", kAnywhere, 0},
    {"SizesLeftUnfilledByAPipe", false, PaletteChunk::kNone,
     [](HandBuiltAvi &f) {
       // FFmpeg writing to a pipe cannot seek back to fill them in.
       WithoutIdx1(f, 0);
       // Comes after WithoutIdx1, which adjusts the RIFF size by adding to it and would otherwise
       // turn this placeholder into an ordinary number.
       Put32(f.bytes, 4, 0xFFFFFFFFu);
       Put32(f.bytes, f.movi[0] + 4, 0xFFFFFFFFu);
     },
     0, "valid", nullptr, "unknown-size", kAnywhere, 0},
    // What readers tolerate: warnings.
    {"StreamLengthDisagrees", false, PaletteChunk::kNone,
     [](HandBuiltAvi &f) {
       // VLC's audio dwLength counts packets, not samples.
       const size_t strh = f.avih + 64 + 12; // stream 0's
       // Guards the fixed distance from 'avih' (its 64 bytes, then a 12-byte LIST header) against
       // a change in the builder's layout. A failure leaves this lambda but not the test, which
       // goes on with the file unedited.
       ASSERT_EQ(std::memcmp(&f.bytes[strh], "strh", 4), 0);
       Put32(f.bytes, strh + 8 + 32, 7);
     },
     0, "valid", nullptr, "length", kAnywhere, 0},
    {"TotalFramesDisagree", true, PaletteChunk::kNone,
     [](HandBuiltAvi &f) { Put32(f.bytes, f.odml + 12 + 8, 1); }, 0, "valid",
     nullptr, "total-frames", kAnywhere, 0},
    // Damage.
    {"MissingIdx1ThoughHasIndexSet", false, PaletteChunk::kNone,
     [](HandBuiltAvi &f) { WithoutIdx1(f, kHasIndex); }, 1, "damaged", "idx1",
     nullptr, 0, -1},
    {"SwappedStdIndexEntries", true, PaletteChunk::kIndexed,
     [](HandBuiltAvi &f) {
       // Entries start after the 8-byte chunk header and 24 bytes of index header, 8 bytes each.
       // Swapping whole entries keeps each offset with its own size, so it is the order that
       // breaks.
       const size_t e = f.stdIndex[0][0] + 32;
       std::swap_ranges(f.bytes.begin() + static_cast<std::ptrdiff_t>(e),
                        f.bytes.begin() + static_cast<std::ptrdiff_t>(e + 8),
                        f.bytes.begin() + static_cast<std::ptrdiff_t>(e + 8));
     },
     1, "damaged", "index-order", "length", kAnywhere, -1},
    {"SwappedIdx1Entries", false, PaletteChunk::kNone,
     [](HandBuiltAvi &f) {
       // An 'idx1' entry is 16 bytes and is swapped whole, so each still describes a real chunk
       // and only the order is wrong.
       const size_t e = f.idx1 + 8;
       std::swap_ranges(f.bytes.begin() + static_cast<std::ptrdiff_t>(e),
                        f.bytes.begin() + static_cast<std::ptrdiff_t>(e + 16),
                        f.bytes.begin() + static_cast<std::ptrdiff_t>(e + 16));
     },
     1, "damaged", "index-order", nullptr, kAnywhere, -1},
    {"FirstRiffSizeTooLarge", true, PaletteChunk::kNone,
     [](HandBuiltAvi &f) { Add32(f.bytes, 4, 64); }, 1, "damaged", "riff-size",
     nullptr, 0, 1},
    {"OddRiffSizePastTheEnd", false, PaletteChunk::kNone,
     [](HandBuiltAvi &f) { Add32(f.bytes, 4, 17); }, 1, "damaged", "riff-size",
     nullptr, 0, 1},
    {"FirstSegmentWithoutMovi", true, PaletteChunk::kNone,
     [](HandBuiltAvi &f) { std::memcpy(&f.bytes[f.movi[0] + 8], "movj", 4); },
     1, "damaged", "movi", "length", kAnywhere, -1},
    {"SuperIndexWithNoEntriesInUse", true, PaletteChunk::kNone,
     [](HandBuiltAvi &f) { Put32(f.bytes, f.indx[0] + 12, 0); }, 1, "damaged",
     "std-index", nullptr, kAnywhere, -1},
    {"MarkerTextNotUtf8", false, PaletteChunk::kNone,
     [](HandBuiltAvi &f) { f.bytes[f.chapterText] = 0xFF; }, 1, "damaged",
     "marker-text", nullptr, kAnywhere, 1},
    // Chunks their stream's format rules out, which readers fail on.
    {"UncompressedFramesOfTheWrongSize", true, PaletteChunk::kIndexed,
     [](HandBuiltAvi &f) {
       // 2 x 1 BI_RGB frames take 8 bytes; the chunks hold 5. The palette
       // chunks are no frames.
       const auto codec = std::search(f.bytes.begin(), f.bytes.end(),
                                      std::begin("MJPG"), std::end("MJPG") - 1);
       ASSERT_NE(codec, f.bytes.end());
       std::fill_n(codec, 4, 0);
     },
     1, "damaged", "data-size", "length", kAnywhere, 2},
    {"AudioOfPartBlocks", false, PaletteChunk::kNone,
     [](HandBuiltAvi &f) {
       // Blocks of 3 bytes: the 8-byte chunks hold two and a part.
       const uint8_t pcm[] = {1, 0, 2, 0, 0x40, 0x1F, 0, 0};
       const auto format = std::search(f.bytes.begin(), f.bytes.end(),
                                       std::begin(pcm), std::end(pcm));
       ASSERT_NE(format, f.bytes.end());
       format[12] = 3;
     },
     1, "damaged", "data-size", nullptr, kAnywhere, -1},
    // Cut short after it was finished, or never finished.
    {"FinishedFileCutShort", true, PaletteChunk::kNone,
     [](HandBuiltAvi &f) { f.bytes.resize(f.audio[1] + 4); }, 1, "truncated",
     "truncated", nullptr, kAnywhere, 1},
    {"FinishedFileCutInItsHeaders", false, PaletteChunk::kNone,
     [](HandBuiltAvi &f) { f.bytes.resize(f.avih + 20); }, 1, "truncated",
     "truncated", nullptr, kAnywhere, 1},
    {"UnfinishedRecording", false, PaletteChunk::kNone,
     [](HandBuiltAvi &f) { std::memcpy(&f.bytes[8], "JUNQ", 4); }, 1,
     "unfinished", "unfinished", nullptr, 0, 1},
};

class HandBuiltFile : public ::testing::TestWithParam<Fixture> {};

TEST_P(HandBuiltFile, CheckNamesWhatItIs) {
  const Fixture &c = GetParam();
  HandBuiltAvi f = avi::BuildHandBuiltAvi(c.twoSegments, false, c.palette);
  c.apply(f);
  ScratchDir dir;
  const auto path = dir / "f.avi";
  WriteBytes(path, f.bytes);

  const CommandResult check = Sandrel({"check", "--json", path.string()});
  EXPECT_EQ(check.exitCode, c.exitCode) << check.out;
  const Json j = JsonOf(check);
  ASSERT_TRUE(j.is_object()) << check.out;
  EXPECT_EQ(j["schemaVersion"], 1);
  EXPECT_EQ(j["state"], c.state) << check.out;
  EXPECT_EQ(j["valid"], c.exitCode == 0);
  if (c.problem == nullptr) {
    EXPECT_TRUE(j["problems"].empty()) << check.out;
  } else {
    EXPECT_TRUE(HasCode(j["problems"], c.problem)) << check.out;
    if (c.offset != kAnywhere) {
      EXPECT_EQ(j["problems"][0]["offset"], c.offset) << check.out;
    }
  }
  if (c.problems >= 0) {
    EXPECT_EQ(j["problemCount"], c.problems) << check.out;
  }
  if (c.warning != nullptr) {
    EXPECT_TRUE(HasCode(j["warnings"], c.warning)) << check.out;
  } else {
    EXPECT_TRUE(j["warnings"].empty()) << check.out;
  }

  // Every code is one of those documented.
  for (const char *list : {"problems", "warnings"}) {
    for (const Json &p : j[list]) {
      EXPECT_TRUE(std::any_of(::sandrel::avi::kProblemCodes,
                              ::sandrel::avi::kProblemCodes +
                                  ::sandrel::avi::kProblemCodeCount,
                              [&](const ::sandrel::avi::ProblemCode &k) {
                                return p["code"] == k.code;
                              }))
          << p.dump();
    }
  }

  // The text form says the same, and for an unfinished recording which
  // command finishes it.
  const CommandResult text = Sandrel({"check", path.string()});
  EXPECT_EQ(text.exitCode, c.exitCode);
  if (c.problem != nullptr) {
    EXPECT_THAT(text.out, HasSubstr(std::string("[") + c.problem + "]"));
  }
  if (std::string(c.state) == "unfinished") {
    EXPECT_THAT(text.out, HasSubstr("sandrel repair " + path.string()));
    EXPECT_EQ(j["repair"], "sandrel repair " + path.string());
  }
  // repair tells a finished file that check finds invalid from a valid
  // one, and lists its problems with their codes.
  if (std::string(c.state) == "damaged" || std::string(c.state) == "valid") {
    const CommandResult repair = Sandrel({"repair", path.string()});
    if (std::string(c.state) == "valid") {
      EXPECT_EQ(repair.exitCode, 0) << repair.err;
      EXPECT_THAT(repair.out, HasSubstr("already finished"));
    } else {
      EXPECT_EQ(repair.exitCode, 4) << repair.err;
      EXPECT_THAT(repair.err, HasSubstr(std::string("[") + c.problem + "]"));
    }
  }
  if (std::string(c.state) == "truncated") {
    // The cut is named where the file ends.
    EXPECT_EQ(j["problems"][0]["offset"], f.bytes.size()) << check.out;
    EXPECT_THAT(text.out, HasSubstr(": a finished file cut short, "));
    const CommandResult repair = Sandrel({"repair", path.string()});
    EXPECT_EQ(repair.exitCode, 3) << repair.err;
    EXPECT_THAT(repair.err, HasSubstr("cut short"));
  }

  // Whatever the file holds, inspect and every markers format print what
  // they promise.
  for (const bool chunks : {false, true}) {
    std::vector<std::string> arguments{"inspect", "--json", path.string()};
    if (chunks)
      arguments.push_back("--chunks");
    const CommandResult inspect = Sandrel(arguments);
    EXPECT_EQ(inspect.exitCode, 0) << inspect.err;
    const Json i = JsonOf(inspect);
    ASSERT_TRUE(i.is_object()) << inspect.out;
    EXPECT_EQ(i["schemaVersion"], 1);
    EXPECT_FALSE(i["tree"].empty());
    if (std::string(c.state) == "valid") {
      // The summary counts the chunks, from the walk when no index names
      // them, and its durations are those of the chunks.
      for (const Json &stream : i["streams"]) {
        EXPECT_GT(stream["chunks"], 0) << inspect.out;
      }
      EXPECT_GT(i["duration"], 0.0) << inspect.out;
      EXPECT_LT(i["duration"], 60.0) << inspect.out;
    }
  }
  EXPECT_EQ(Sandrel({"inspect", path.string()}).exitCode, 0);
  for (const char *format : {"json", "ffmetadata", "webvtt", "mkv-chapters"}) {
    const CommandResult markers =
        Sandrel({"markers", path.string(), "--format", format});
    EXPECT_EQ(markers.exitCode, 0) << format << markers.err;
    EXPECT_FALSE(markers.out.empty()) << format;
  }
}

INSTANTIATE_TEST_SUITE_P(Tool, HandBuiltFile, ::testing::ValuesIn(kFixtures),
                         [](const auto &info) { return info.param.name; });

TEST(SandrelCheck, JsonHoldsTheSameKeysForEveryFile) {
  // A valid file, an unfinished one and one that cannot be read: the same
  // keys in the same order; what cannot be read is a problem too.
  ScratchDir dir;
  HandBuiltAvi valid = avi::BuildHandBuiltAvi(false, false, PaletteChunk::kNone);
  WriteBytes(dir / "valid.avi", valid.bytes);
  std::memcpy(&valid.bytes[8], "JUNQ", 4);
  WriteBytes(dir / "unfinished.avi", valid.bytes);
  std::vector<std::vector<std::string>> keys;
  for (const char *name : {"valid.avi", "unfinished.avi", "missing.avi"}) {
    const CommandResult check =
        Sandrel({"check", "--json", (dir / name).string()});
    const Json j = JsonOf(check);
    ASSERT_TRUE(j.is_object()) << check.out;
    keys.emplace_back();
    for (const auto &item : j.items())
      keys.back().push_back(item.key());
    EXPECT_TRUE(j["problems"].is_array()) << name;
    EXPECT_TRUE(j["warnings"].is_array()) << name;
    EXPECT_EQ(j["problemCount"], j["problems"].size()) << check.out;
  }
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(keys[0], keys[2]);
  const Json missing =
      JsonOf(Sandrel({"check", "--json", (dir / "missing.avi").string()}));
  EXPECT_EQ(missing["problems"][0]["code"], "read-error");
  EXPECT_EQ(missing["state"], "unreadable");
}

// Looks for each code's table row in the README, with code and meaning word for word, so rewording
// a meaning in one place fails here. It works one way: a README row for a code that no longer
// exists goes unnoticed.
TEST(SandrelCheck, EveryProblemCodeIsInTheReadme) {
  std::ifstream in(SANDREL_SOURCE_DIR "/README.md");
  const std::string readme{std::istreambuf_iterator<char>(in),
                           std::istreambuf_iterator<char>()};
  // A file that could not be opened reads as an empty string; this reports it once, not as a
  // missing row for each code.
  ASSERT_FALSE(readme.empty());
  for (size_t k = 0; k < ::sandrel::avi::kProblemCodeCount; ++k) {
    EXPECT_NE(
        readme.find("| `" + std::string(::sandrel::avi::kProblemCodes[k].code) +
                    "` | " + ::sandrel::avi::kProblemCodes[k].meaning + " |"),
        std::string::npos)
        << ::sandrel::avi::kProblemCodes[k].code;
  }
}

// Puts a bad byte in both places a name or text can come from, the chapter text and the file name.
// Neither 0xFF nor 0xFE can occur in UTF-8.
TEST(SandrelOutput, TextsAndNamesThatAreNotUtf8AreReplacedNotFatal) {
  HandBuiltAvi f = avi::BuildHandBuiltAvi(false);
  f.bytes[f.chapterText] = 0xFF; // "\xFFb"
  ScratchDir dir;
  const auto path = dir / std::string("name-\xFE.avi");
  WriteBytes(path, f.bytes);
  const std::string replaced = "\xEF\xBF\xBD"; // U+FFFD
  for (const std::vector<std::string> &arguments :
       {std::vector<std::string>{"check", "--json"},
        {"inspect", "--json"},
        {"inspect"},
        {"markers"}}) {
    std::vector<std::string> command = arguments;
    command.push_back(path.string());
    const CommandResult r = Sandrel(command);
    // Check may exit with 1, since a marker text that is not UTF-8 is a problem to it. From 2 up
    // the command itself has failed.
    EXPECT_LT(r.exitCode, 2) << arguments[0] << r.err;
    EXPECT_THAT(r.out, HasSubstr(replaced)) << arguments[0];
  }
  const Json markers = JsonOf(Sandrel({"markers", path.string()}));
  ASSERT_TRUE(markers.is_object());
  // One bad byte becomes one U+FFFD and the "b" after it survives. The "b" is joined at run time
  // because inside the literal it would be read as another hex digit of \xBD.
  EXPECT_EQ(markers["markers"][0]["chapter"], replaced + "b");
  const CommandResult vtt =
      Sandrel({"markers", path.string(), "--format", "webvtt"});
  EXPECT_THAT(vtt.out, HasSubstr("\n" + replaced + "b\n"));
}

#if !defined(_WIN32)
// Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
// does here. A command that opened it that way would hang until the time limit, hence the check of
// timedOut.
TEST(SandrelOutput, AFifoIsRefusedWithoutWaitingForAWriter) {
  ScratchDir dir;
  const auto fifo = dir / "pipe.avi";
  // Mode 0600 lets the owner read and write, so the refusal cannot come from missing permission.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char *command : {"check", "inspect", "markers", "repair"}) {
    const CommandResult r = Sandrel({command, fifo.string()});
    EXPECT_FALSE(r.timedOut) << command;
    EXPECT_EQ(r.exitCode, 2) << command;
    EXPECT_THAT(r.err, HasSubstr("is not a regular file")) << command;
  }
}
#endif

// Writes a good recording, asks inspect where its index lies, spoils every entry in place, then
// compares the number of problems listed with the number counted.
TEST(SandrelCheck, CountsEveryProblemPastThoseListed) {
  // Every 'idx1' entry one byte too long: more problems than are listed.
  ScratchDir dir;
  Scenario s;
  s.name = "many";
  s.hashPackets = false;
  s.frames = 300;
  s.audio = {AudioSettings{8000, 1, 16, 440.0}};
  const WrittenFile file = WriteScenario(s, dir / "many.avi");
  ASSERT_EQ(file.failure, "");
  const Json before =
      JsonOf(Sandrel({"inspect", "--json", file.path.string()}));
  // Zero can stand for "not found", as the file's first bytes are the RIFF header and 'idx1'
  // cannot lie there.
  uint64_t idx1 = 0;
  for (const Json &node : before["tree"]) {
    if (node["id"] == "idx1")
      idx1 = node["offset"];
  }
  ASSERT_NE(idx1, 0u);
  const uint64_t entries = before["idx1Entries"];
  // Must stay well above the 200 problems listed, or the cap would not be reached. Keep this in
  // mind when lowering the frame count.
  ASSERT_GT(entries, 250u);
  {
    // Opening for both reading and writing keeps the contents, where writing alone would empty the
    // file. The enclosing block closes the stream, so the changes are on disk before check runs.
    std::fstream io(file.path, std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t e = 0; e < entries; ++e) {
      // Skips the chunk header, the earlier entries, and the 12 bytes of id, flags and offset
      // before the size. With 'idx1' at 1000, entry 2 has its size at 1000 + 8 + 32 + 12 = 1052.
      const auto at = static_cast<std::streamoff>(idx1 + 8 + 16 * e + 12);
      uint8_t b[4];
      io.seekg(at);
      io.read(reinterpret_cast<char *>(b), 4);
      ++b[0]; // chunk sizes here stay below 256 * 255
      // A file stream has one position for both directions and needs a seek between reading and
      // writing. The read also moved it 4 bytes on.
      io.seekp(at);
      io.write(reinterpret_cast<const char *>(b), 4);
    }
  }
  const CommandResult check = Sandrel({"check", "--json", file.path.string()});
  EXPECT_EQ(check.exitCode, 1);
  const Json j = JsonOf(check);
  EXPECT_EQ(j["problems"].size(), 200u);
  // Each spoiled entry counts as exactly one problem, so the total equals the number of entries
  // although the list stops at 200.
  EXPECT_EQ(j["problemCount"], entries);
  const CommandResult text = Sandrel({"check", file.path.string()});
  // The text form has to give both numbers, so that a reader knows the list is not complete.
  EXPECT_THAT(text.out, HasSubstr("invalid (" + std::to_string(entries) +
                                  " problems, the first 200 listed"));
}

} // namespace
} // namespace sandrel::test::interop
