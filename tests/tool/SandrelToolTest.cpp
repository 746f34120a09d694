// The sandrel program end to end: inspect, check and markers on sample
// files of the library and on files FFmpeg writes, check on files damaged
// on purpose, every markers format (and FFmpeg carrying the chapters into
// Matroska), and the exit codes and messages for what is no AVI file.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "InteropChecks.h"
#include "Readers.h"
#include "SampleFiles.h"
#include "ToolRun.h"

namespace sandrel::test::interop {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// Runs the sandrel commands on files made for each test and compares exit codes, messages and JSON
// with what the test knows of those files. Sample or MarkedFile describes a recording,
// WriteScenario puts it in the test's own ScratchDir, and Sandrel runs a command on it. The JSON
// of inspect is both a result under test and a map: its offsets tell Patch32 and Read32 where to
// damage a file, which check must then report at that place. Text that does not parse gives a
// discarded value here instead of an exception, so callers can test for it with is_discarded.
Json InspectJson(const std::filesystem::path &file, bool chunks = false) {
  std::vector<std::string> arguments{"inspect", "--json", file.string()};
  if (chunks)
    arguments.push_back("--chunks");
  const CommandResult r = Sandrel(arguments);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return Json::parse(r.out, nullptr, false);
}

/// The first node of the tree with this id, or null.
const Json *Node(const Json &inspect, const std::string &id) {
  // The tree is searched in its own order, so of several chunks with one id the first listed wins.
  // The pointer leads into the caller's JSON and must not outlive it. Data chunks such as '01wb'
  // are listed only if inspect ran with --chunks; without it a search for one ends in null.
  for (const Json &node : inspect["tree"]) {
    if (node["id"] == id)
      return &node;
  }
  return nullptr;
}

// Overwrites four bytes in place, lowest byte first as RIFF stores its numbers: 0x0102 is written
// as 02 01 00 00. Opening for both reading and writing keeps the rest of the file, where opening
// for writing alone would empty it. A failed ASSERT leaves only this function; the calling test
// goes on.
void Patch32(const std::filesystem::path &file, uint64_t offset,
             uint32_t value) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  const uint8_t bytes[4] = {
      static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  f.write(reinterpret_cast<const char *>(bytes), 4);
  ASSERT_TRUE(f.good());
}

// The counterpart of Patch32: the bytes 01 02 00 00 read as 0x0201, which is 513. The highest byte
// is made unsigned before its shift, since shifting an int by 24 could run into the sign bit. The
// buffer starts as zeros, so bytes past the end of the file count as 0 and raise no error.
uint32_t Read32(const std::filesystem::path &file, uint64_t offset) {
  std::ifstream f(file, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  uint8_t b[4] = {};
  f.read(reinterpret_cast<char *>(b), 4);
  return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) |
         static_cast<uint32_t>(b[3]) << 24;
}

// ------------------------------------------------- the library's files

Scenario Sample(const std::string &name) {
  // A name that matches none of the branches still gives a scenario, with the defaults and no
  // audio set here. A misspelt name therefore does not fail in this function, so keep the branches
  // in step with the names the tests pass.
  Scenario s;
  s.name = name;
  s.hashPackets = false;
  if (name == "VideoAndPcm") {
    s.audio = {AudioSettings{48000, 2, 16, 440.0}};
  } else if (name == "Interleaved") {
    s.interleaved = true;
    s.audio = {AudioSettings{22050, 1, 8, 440.0}};
  } else if (name == "AudioOnly") {
    s.hasVideo = false;
    s.audio = {AudioSettings{8000, 1, 16, 440.0}};
  }
  return s;
}

// The parameter is a name that Sample knows; it picks the recording the test body writes.
class SampleFile : public ::testing::TestWithParam<std::string> {};

TEST_P(SampleFile, InspectDescribesItAndCheckPassesIt) {
  ScratchDir dir;
  const WrittenFile file = WriteScenario(Sample(GetParam()), dir / "s.avi");
  ASSERT_EQ(file.failure, "");

  const CommandResult check = Sandrel({"check", file.path.string()});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_THAT(check.out, HasSubstr(": valid (1 segment"));
  EXPECT_EQ(check.err, "") << "no progress line when stderr is no terminal";

  // The summary from the headers alone and from walking every chunk.
  for (const bool chunks : {false, true}) {
    const Json j = InspectJson(file.path, chunks);
    // The lookups below need a JSON object, so a result that did not parse has to stop the test
    // here.
    ASSERT_FALSE(j.is_discarded());
    EXPECT_TRUE(j["finished"].get<bool>());
    EXPECT_EQ(j["segments"].size(), 1u);
    EXPECT_TRUE(j["problems"].empty()) << j["problems"].dump();
    // The loop below indexes both lists with the same number, so a differing count must end the
    // test before it starts.
    ASSERT_EQ(j["streams"].size(), file.streams.size());
    for (size_t s = 0; s < file.streams.size(); ++s) {
      const Json &stream = j["streams"][s];
      const WrittenStream &written = file.streams[s];
      // The expected count comes from the packets the writer reported. It must hold in both
      // rounds, so the count taken from the headers and the one from the walk are held against the
      // same independent number.
      EXPECT_EQ(stream["chunks"], written.packets.size()) << s;
      if (written.kind == "video") {
        EXPECT_EQ(stream["type"], "vids");
        EXPECT_EQ(stream["codec"], "RGB");
        EXPECT_EQ(stream["strf"]["biWidth"], 160);
        EXPECT_EQ(stream["strf"]["biHeight"], 120);
        EXPECT_DOUBLE_EQ(stream["rate"].get<double>(), 25.0);
        // The default sample lasts 2 seconds at 25 frames a second, which makes 50 frames. A test
        // that sets its own frame count, as MarkedFile does, changes the length with it.
        EXPECT_DOUBLE_EQ(stream["seconds"].get<double>(), 2.0);
      } else {
        EXPECT_EQ(stream["type"], "auds");
        EXPECT_EQ(stream["codec"], "PCM (0x0001)");
        EXPECT_EQ(stream["strf"]["nSamplesPerSec"], written.rate);
      }
    }
    // Every header the tree shows lies inside the file, in file order.
    uint64_t previous = 0;
    for (const Json &node : j["tree"]) {
      const uint64_t at = node["offset"];
      // The 8 bytes are the chunk's id and size field, which the size itself does not count. A
      // chunk at 100 with size 20 ends at 128, and the file must be at least that long.
      EXPECT_LE(at + 8 + node["size"].get<uint64_t>(),
                std::filesystem::file_size(file.path));
      // Offsets must rise strictly. A list is shown before the chunks inside it, and those begin
      // behind its header, so nesting keeps the order too. Offset 0 is let through because the
      // first node starts there and previous is still 0.
      EXPECT_TRUE(at == 0 || at > previous);
      previous = at;
    }
    // Counts video frames ('00db'), audio behind a video stream ('01wb') and audio that is the
    // only stream ('00wb'), so one test covers the three samples. Such nodes must appear with
    // --chunks and be absent without it.
    const size_t dataNodes =
        std::count_if(j["tree"].begin(), j["tree"].end(), [](const Json &node) {
          return node["id"] == "00db" || node["id"] == "01wb" ||
                 node["id"] == "00wb";
        });
    EXPECT_EQ(dataNodes > 0, chunks);
  }

  // The text form names the decoded headers and ends with the summary.
  const CommandResult text = Sandrel({"inspect", file.path.string()});
  EXPECT_EQ(text.exitCode, 0);
  // The offset follows from the layout: 12 bytes of RIFF header and form type, then 12 bytes of
  // LIST header and list type, put the first chunk of the header list at 24, which is 0x18.
  EXPECT_THAT(text.out, HasSubstr("'avih' at 0x18, size 56"));
  EXPECT_THAT(text.out, HasSubstr("WAVEFORMATEX PCM (0x0001)"));
  EXPECT_THAT(text.out, HasSubstr("summary:\n  finished, 1 segment"));
}

INSTANTIATE_TEST_SUITE_P(Tool, SampleFile,
                         ::testing::Values("VideoAndPcm", "Interleaved",
                                           "AudioOnly"));

// ------------------------------------------------- damaged on purpose

TEST(SandrelCheck, NamesEachDamageWithItsOffset) {
  struct Damage {
    const char *name;
    // Changes the file; returns the offset the report must name.
    std::function<uint64_t(const std::filesystem::path &, const Json &)> apply;
    const char *expected;
  };
  const Damage damages[] = {
      {"ChunkSizeTwoTooLarge",
       [](const auto &path, const Json &j) {
         // Needs a tree made with chunks, or there is no '01wb' node to follow. The size is read
         // again after the patch, because the report must name the place where the enlarged chunk
         // would end. A chunk at 1000 with size 100 becomes 102, so the next header is looked for
         // at 1110 instead of 1108. The audio is 16-bit, so sizes are even and adding two brings
         // in no pad byte.
         const uint64_t at = (*Node(j, "01wb"))["offset"];
         Patch32(path, at + 4, Read32(path, at + 4) + 2);
         return at + 8 + Read32(path, at + 4); // where the next header lies
       },
       "no chunk header"},
      {"Idx1EntryOffByOne",
       [](const auto &path, const Json &j) {
         // Index entries are 16 bytes each and follow the 8-byte chunk header, so entry 3, counted
         // from 0, lies 56 bytes behind the start of 'idx1'. The patch hits the offset field 8
         // bytes into the entry, but the report names the start of the entry, so that is what is
         // returned.
         const uint64_t entry =
             (*Node(j, "idx1"))["offset"].get<uint64_t>() + 8 + 16 * 3;
         Patch32(path, entry + 8, Read32(path, entry + 8) + 1);
         return entry;
       },
       "'idx1' entry 3"},
      {"TornTail",
       [](const auto &path, const Json &) {
         // Reported where the file was cut.
         const uint64_t cut = std::filesystem::file_size(path) - 1000;
         std::filesystem::resize_file(path, cut);
         return cut;
       },
       "the file is cut short"},
  };
  for (const Damage &d : damages) {
    // Each damage gets a newly written file, so no case sees the changes of the one before.
    ScratchDir dir;
    const WrittenFile file =
        WriteScenario(Sample("VideoAndPcm"), dir / "d.avi");
    ASSERT_EQ(file.failure, "");
    // Taken while the file is still whole, with every chunk listed, because the damage functions
    // look up their targets in it.
    const Json before = InspectJson(file.path, true);
    const uint64_t at = d.apply(file.path, before);
    const CommandResult r = Sandrel({"check", file.path.string()});
    EXPECT_EQ(r.exitCode, 1) << d.name << "\n" << r.out;
    EXPECT_THAT(r.out, HasSubstr(d.expected)) << d.name;
    // The longest text is 7 characters, 16 hex digits and 2 more, 25 in all, so 32 bytes hold it
    // with its closing zero.
    char where[32];
    std::snprintf(where, sizeof where,
                  ": at 0x%llx: ", static_cast<unsigned long long>(at));
    EXPECT_THAT(r.out, HasSubstr(where)) << d.name << "\n" << r.out;
    EXPECT_THAT(r.out, HasSubstr(": invalid (")) << d.name;
    // The same for scripts.
    const Json j = Json::parse(
        Sandrel({"check", "--json", file.path.string()}).out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << d.name;
    EXPECT_FALSE(j["valid"].get<bool>()) << d.name;
    // One damage may lead to several problems, so the offset may stand at any place in the list.
    EXPECT_TRUE(std::any_of(j["problems"].begin(), j["problems"].end(),
                            [&](const Json &p) { return p["offset"] == at; }))
        << d.name << "\n"
        << j.dump();
  }
}

// ------------------------------------------------- FFmpeg's files

TEST(SandrelFfmpegFiles, InspectAndCheckReadThem) {
  SKIP_WITHOUT("ffmpeg");
  ScratchDir dir;
  struct Made {
    const char *name;
    std::vector<std::string> arguments;
    size_t segments;
    uint64_t videoChunks;
  };
  // A small MJPEG file with PCM, and one of two RIFF segments (FFmpeg
  // starts a new one past 1 GB) with its 'ix00' standard indexes.
  const Made made[] = {
      {"mjpeg.avi",
       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=8000", "-t", "2", "-c:v", "mjpeg",
        "-c:a", "pcm_s16le"},
       1,
       50},
      {"opendml.avi",
       {"-f", "lavfi", "-i", "color=size=1920x1080:rate=25", "-frames:v", "180",
        "-c:v", "rawvideo", "-pix_fmt", "bgr24"},
       2,
       180},
  };
  // The second recipe has to pass FFmpeg's limit for one segment. A 1920x1080 frame at 3 bytes a
  // pixel takes 6,220,800 bytes, and 180 of them make 1,119,744,000, just above 2^30 =
  // 1,073,741,824. A smaller picture or fewer frames would leave a single segment and fail the
  // count below.
  for (const Made &m : made) {
    const auto path = dir / m.name;
    std::vector<std::string> command{"ffmpeg", "-v", "error", "-y"};
    command.insert(command.end(), m.arguments.begin(), m.arguments.end());
    command.push_back(path.string());
    const CommandResult ffmpeg = RunProgram(command, 120);
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err;

    const CommandResult check = Sandrel({"check", path.string()});
    EXPECT_EQ(check.exitCode, 0) << m.name << "\n" << check.out;
    const Json j = InspectJson(path);
    EXPECT_EQ(j["segments"].size(), m.segments) << m.name;
    EXPECT_TRUE(j["finished"].get<bool>()) << m.name;
    EXPECT_EQ(j["streams"][0]["chunks"], m.videoChunks) << m.name;
    if (m.segments > 1) {
      EXPECT_TRUE(j["openDml"].get<bool>());
      // One index for each segment. The count must be certain before element 1 is used, since
      // reading past the end of a const JSON array is undefined.
      ASSERT_EQ(j["standardIndexes"].size(), 2u);
      EXPECT_EQ(j["standardIndexes"][1]["id"], "ix00");
      // An entry of the second segment's index off by one is caught.
      const uint64_t entry =
          j["standardIndexes"][1]["offset"].get<uint64_t>() + 32;
      // The 32 bytes skipped above are the chunk header of 8 and the 24 bytes of index fields
      // before the first entry. An entry starts with its chunk's offset relative to the index's
      // base, so adding 1 makes it miss the chunk by one byte.
      const uint32_t dwOffset = Read32(path, entry);
      Patch32(path, entry, dwOffset + 1);
      const CommandResult bad = Sandrel({"check", path.string()});
      EXPECT_EQ(bad.exitCode, 1);
      EXPECT_THAT(bad.out, HasSubstr("standard index entry 0"));
      Patch32(path, entry, dwOffset);
    } else {
      EXPECT_EQ(j["streams"][0]["codec"], "MJPG");
      EXPECT_EQ(j["streams"][0]["strf"]["biWidth"], 64);
      EXPECT_EQ(j["streams"][1]["codec"], "PCM (0x0001)");
    }
    // One of these files is larger than 1 GB, so each is deleted as soon as its checks are done.
    std::filesystem::remove(path);
  }
}

// ------------------------------------------------- markers

/// Markers out of time order, with and without durations, texts that need
/// escaping in every format; 100 frames at 25 fps: the file lasts 4 s.
WrittenFile MarkedFile(const ScratchDir &dir) {
  Scenario s = Sample("VideoAndPcm");
  s.frames = 100;
  // Each marker starts with its time and duration in milliseconds, then chapter, comment and link.
  // A duration of 0 means none is given, and a null text is left out of the output. The times
  // 1500, 0, 2500 are out of order on purpose, to tell formats that sort from JSON, which keeps
  // the file's order.
  s.markers = {{1500, 500, "Q&A <live>", nullptr, nullptr, nullptr},
               {0, 0, "Intro = start", "a;b", nullptr, nullptr},
               {2500, 0, nullptr, "note", "http://example.com/", nullptr}};
  return WriteScenario(s, dir / "marked.avi");
}

TEST(SandrelMarkers, PrintsEachFormat) {
  ScratchDir dir;
  const WrittenFile file = MarkedFile(dir);
  ASSERT_EQ(file.failure, "");
  struct Format {
    const char *name;
    std::string expected;
  };
  // Both formats sort by time and give every marker an end. Intro has no duration and runs to the
  // next marker at 1500; Q&A ends at 1500 + 500 = 2000; the last has nothing behind it and runs to
  // the end of the file at 4000. A marker without a chapter takes its comment as title, and the
  // comment is then not repeated. FFmpeg's format escapes = and ; with a backslash, while WebVTT
  // needs entities for &, < and >.
  const Format formats[] = {
      {"ffmetadata", ";FFMETADATA1\n"
                     "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\n"
                     "title=Intro \\= start\ncomment=a\\;b\n"
                     "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=2000\n"
                     "title=Q&A <live>\n"
                     "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=4000\n"
                     "title=note\n"},
      {"webvtt", "WEBVTT\n"
                 "\n1\n00:00:00.000 --> 00:00:01.500\nIntro = start\n"
                 "\n2\n00:00:01.500 --> 00:00:02.000\nQ&amp;A &lt;live&gt;\n"
                 "\n3\n00:00:02.500 --> 00:00:04.000\nnote\n"},
  };
  for (const Format &f : formats) {
    const CommandResult r =
        Sandrel({"markers", file.path.string(), "--format", f.name});
    EXPECT_EQ(r.exitCode, 0) << f.name << r.err;
    EXPECT_EQ(r.out, f.expected) << f.name;
  }

  const CommandResult mkv =
      Sandrel({"markers", file.path.string(), "--format", "mkv-chapters"});
  EXPECT_EQ(mkv.exitCode, 0);
  EXPECT_THAT(mkv.out, HasSubstr("<ChapterTimeStart>00:00:01.500000000"
                                 "</ChapterTimeStart>\n      <ChapterTimeEnd>"
                                 "00:00:02.000000000</ChapterTimeEnd>"));
  EXPECT_THAT(mkv.out,
              HasSubstr("<ChapterString>Q&amp;A &lt;live&gt;</ChapterString>"));
  size_t atoms = 0;
  for (auto at = mkv.out.find("<ChapterAtom>"); at != std::string::npos;
       at = mkv.out.find("<ChapterAtom>", at + 1))
    ++atoms;
  EXPECT_EQ(atoms, 3u);
  EXPECT_THAT(mkv.out, ::testing::EndsWith("</EditionEntry>\n</Chapters>\n"));

  // JSON keeps the file's order and every field.
  const CommandResult json = Sandrel({"markers", file.path.string()});
  const Json j = Json::parse(json.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << json.out;
  ASSERT_EQ(j["markers"].size(), 3u);
  EXPECT_EQ(j["markers"][0]["time"], 1500);
  EXPECT_EQ(j["markers"][0]["duration"], 500);
  EXPECT_EQ(j["markers"][1]["comment"], "a;b");
  // A zero duration is dropped, not printed as 0, so readers can tell that none was given.
  EXPECT_FALSE(j["markers"][1].contains("duration"));
  EXPECT_EQ(j["markers"][2]["href"], "http://example.com/");
  EXPECT_DOUBLE_EQ(j["markers"][2]["seconds"].get<double>(), 2.5);
  EXPECT_EQ(j["schemaVersion"], 1);

  // One shape of a marker, keys in the documented order; inspect --json
  // shows the same objects but for "seconds" (it has no time base).
  using Ordered = nlohmann::ordered_json;
  // Parsed a second time because plain nlohmann::json sorts keys by name; only the ordered kind
  // still shows the order in which they were printed.
  Ordered listed = Ordered::parse(json.out, nullptr, false)["markers"];
  std::vector<std::string> keys;
  for (const auto &item : listed[0].items())
    keys.push_back(item.key());
  // The first marker has neither comment nor link, so those keys are absent instead of null.
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "seconds", "duration",
                                            "chapter"}));
  for (Ordered &marker : listed)
    marker.erase("seconds");
  const CommandResult inspect =
      Sandrel({"inspect", "--json", file.path.string()});
  const Ordered inspected = Ordered::parse(inspect.out, nullptr, false);
  ASSERT_FALSE(inspected.is_discarded()) << inspect.out;
  // Comparing the dumped text makes the order of the keys count along with their values.
  EXPECT_EQ(inspected["markers"].dump(), listed.dump());
}

TEST(SandrelMarkers, WebVttCuesNestAndNeedOnlyTheirOwnEscapes) {
  // Overlapping markers, a quote and an arrow in a title, and a marker whose
  // time plus duration passes the largest time there is.
  ScratchDir dir;
  Scenario s = Sample("VideoAndPcm");
  s.frames = 100;
  // Ten below the largest 64-bit value, so that adding the marker's duration of 100 would
  // overflow.
  const int64_t late = std::numeric_limits<int64_t>::max() - 10;
  s.markers = {{0, 3000, "A \"q\" --> b", nullptr, nullptr, nullptr},
               {1000, 5000, "B", nullptr, nullptr, nullptr},
               {2000, 0, "C", nullptr, nullptr, nullptr},
               {late, 100, "Late", nullptr, nullptr, nullptr}};
  const WrittenFile file = WriteScenario(s, dir / "overlap.avi");
  ASSERT_EQ(file.failure, "");
  const CommandResult vtt =
      Sandrel({"markers", file.path.string(), "--format", "webvtt"});
  EXPECT_EQ(vtt.exitCode, 0) << vtt.err;
  // A cue is cut to end within the one it starts in. B would last until 1000 + 5000 = 6000 but
  // ends with the first cue at 3000, and so does C, which has no duration. Hours stop at 1000000,
  // so the late marker starts and ends at the same time. The quotes stay as they are, but the > of
  // the arrow is escaped, as a bare --> would read as a timing line.
  EXPECT_EQ(vtt.out, "WEBVTT\n"
                     "\n1\n00:00:00.000 --> 00:00:03.000\nA \"q\" --&gt; b\n"
                     "\n2\n00:00:01.000 --> 00:00:03.000\nB\n"
                     "\n3\n00:00:02.000 --> 00:00:03.000\nC\n"
                     "\n4\n1000000:00:00.000 --> 1000000:00:00.000\nLate\n");
  // The FFmpeg chapters keep the spans as the markers give them; the last
  // one ends at the largest time rather than wrapping round.
  const CommandResult ff =
      Sandrel({"markers", file.path.string(), "--format", "ffmetadata"});
  EXPECT_THAT(ff.out, HasSubstr("START=1000\nEND=6000\ntitle=B\n"));
  EXPECT_THAT(ff.out, HasSubstr("START=" + std::to_string(late) +
                                "\nEND=9223372036854775807\ntitle=Late\n"));
}

TEST(SandrelMarkers, FfmpegCarriesTheChaptersIntoMatroska) {
  SKIP_WITHOUT("ffmpeg");
  SKIP_WITHOUT("ffprobe");
  ScratchDir dir;
  const WrittenFile file = MarkedFile(dir);
  ASSERT_EQ(file.failure, "");
  const CommandResult chapters =
      Sandrel({"markers", file.path.string(), "--format", "ffmetadata"});
  ASSERT_EQ(chapters.exitCode, 0);
  // The stream is a temporary that closes at the end of this statement, so the text is fully on
  // disk before FFmpeg opens it. It becomes input 1, from which the options below take metadata
  // and chapters, while sound and picture come from input 0.
  std::ofstream(dir / "chapters.txt") << chapters.out;
  // The samples' video is uncompressed, which Matroska takes only in its
  // compatibility mode.
  const CommandResult ffmpeg = RunProgram(
      {"ffmpeg", "-v", "error", "-y", "-i", file.path.string(), "-i",
       (dir / "chapters.txt").string(), "-map_metadata", "1", "-map_chapters",
       "1", "-c", "copy", "-allow_raw_vfw", "1", (dir / "out.mkv").string()},
      120);
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err;
  const CommandResult probe =
      RunProgram({"ffprobe", "-v", "error", "-show_chapters", "-of", "json",
                  (dir / "out.mkv").string()},
                 60);
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  const Json j = Json::parse(probe.out, nullptr, false);
  ASSERT_EQ(j["chapters"].size(), 3u) << probe.out;
  // The same spans as in the ffmetadata text, now in seconds: 1500 ms comes back as "1.500000".
  // ffprobe gives these times as strings, so they are compared as text.
  const struct {
    const char *title, *start, *end;
  } expected[] = {{"Intro = start", "0.000000", "1.500000"},
                  {"Q&A <live>", "1.500000", "2.000000"},
                  {"note", "2.500000", "4.000000"}};
  for (size_t k = 0; k < 3; ++k) {
    const Json &c = j["chapters"][k];
    EXPECT_EQ(c["tags"]["title"], expected[k].title) << k;
    EXPECT_EQ(c["start_time"], expected[k].start) << k;
    EXPECT_EQ(c["end_time"], expected[k].end) << k;
  }
}

// ------------------------------------------------- exit codes, messages

TEST(SandrelProgram, ExitCodesAndMessages) {
  ScratchDir dir;
  std::ofstream(dir / "notes.txt") << "just some text, long enough\n";
  std::ofstream(dir / "empty.avi");
  // The length is passed because the text holds zero bytes; without it the string would end at the
  // first one. The header is complete but names another form than AVI.
  std::ofstream(dir / "sound.wav") << std::string("RIFF\x04\0\0\0WAVE", 12);
  // Only 6 of the 12 bytes of a RIFF header: the file starts correctly, so it is refused for its
  // length and not for its first letters.
  std::ofstream(dir / "short.avi") << std::string("RIFF\x04\0", 6);
  const std::string d = dir.path().string();
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out; // part of stdout
    std::string err; // part of stderr
  };
  // Code 2 covers files that cannot be read or are no AVI as well as wrong arguments. The cases
  // with a bad format or time base name an empty file yet expect the complaint about the argument,
  // so arguments have to be checked before the file. With --json, check reports a missing file on
  // stdout, while inspect writes its refusal to stderr. The first time base tried,
  // 9223372036854775808, is 2^63, one more than a signed 64-bit number holds.
  const Case cases[] = {
      {{"check", d + "/missing.avi"},
       2,
       "",
       "sandrel check: cannot read '" + d +
           "/missing.avi': No such file or directory"},
      {{"inspect", d},
       2,
       "",
       "sandrel inspect: cannot read '" + d + "': is a directory"},
      {{"markers", d + "/notes.txt"},
       2,
       "",
       "is not an AVI file: it does not start with \"RIFF\""},
      {{"check", d + "/empty.avi"}, 2, "", "is not an AVI file: it is empty"},
      {{"check", d + "/sound.wav"}, 2, "", "its RIFF form is 'WAVE'"},
      {{"markers", d + "/empty.avi", "--format", "srt"}, 2, "", "srt"},
      {{}, 2, "", "A subcommand is required"},
      {{"--version"}, 0, "sandrel 1.0.0", ""},
      {{"check", "--help"}, 0, "Usage: sandrel check [OPTIONS] FILE", ""},
      {{"inspect", "--help"}, 0, "--chunks", ""},
      {{"markers", "--help"}, 0, "-allow_raw_vfw 1", ""},
      {{"check", d + "/short.avi"}, 2, "", "too short for a RIFF header"},
      {{"check", "--json", d + "/missing.avi"}, 2, "\"readable\": false", ""},
      {{"inspect", "--json", d + "/notes.txt"}, 2, "", "does not start"},
      {{"repair", d + "/missing.avi"}, 2, "", "No such file or directory"},
      {{"repair", d}, 2, "", "is a directory"},
      {{"repair", "--help"}, 0, "3: a finished file cut short", ""},
      {{"repair", "--help"}, 0, "4: a finished file that", ""},
      // A time base that does not fit 64 signed bits is refused, not
      // clamped (which halved every time).
      {{"markers", d + "/empty.avi", "--time-base", "9223372036854775808/1"},
       2,
       "",
       "each a whole number from 1 to 2^63 - 1"},
      {{"markers", d + "/empty.avi", "--time-base",
        "1/18446744073709551616"},
       2,
       "",
       "--time-base wants NUM/DEN"},
      {{"markers", d + "/empty.avi", "--time-base", "1/-5"},
       2,
       "",
       "--time-base wants NUM/DEN"},
  };
  for (const Case &c : cases) {
    const CommandResult r = Sandrel(c.arguments);
    // One case passes no arguments at all, and taking the first element of an empty vector is
    // undefined.
    const std::string what = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(r.exitCode, c.exitCode) << what << "\n" << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out)) << what;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << what;
  }
}

} // namespace
} // namespace sandrel::test::interop
