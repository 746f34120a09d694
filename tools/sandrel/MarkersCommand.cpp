// sandrel markers FILE [--format json|ffmetadata|webvtt|mkv-chapters]: the
// file's markers ('mrks' list) as JSON, as an FFmpeg metadata file with
// chapters, as WebVTT chapters, or as Matroska chapter XML for mkvmerge.
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "FileCommand.h"
#include "JsonParts.h"
#include "ToolSupport.h"

namespace sandrel::tool {
namespace {

struct MarkersOptions {
  std::string path;
  std::string format = "json";
  std::string timeBase = "1/1000";
};

/// One marker as a chapter: its span in marker time units.
struct Chapter {
  const avi::MarkerInfo *marker;
  int64_t start;
  int64_t end;
  std::string title;
};

/// a + b, held at INT64_MAX instead of overflowing (both are >= 0).
int64_t SaturatingAdd(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b
             ? std::numeric_limits<int64_t>::max()
             : a + b;
}

/// Markers in time order. A marker without a duration lasts up to the
/// next one, the last up to the end of the longest stream; a chapter never
/// starts before 0 or ends before it starts.
std::vector<Chapter> Chapters(const avi::AviReport &report, int64_t fileEnd) {
  std::vector<Chapter> chapters;
  for (const avi::MarkerInfo &m : report.markers) {
    std::string title =
        Utf8(m.chapter   ? *m.chapter
             : m.comment ? *m.comment
                         : "Marker " + std::to_string(chapters.size() + 1));
    chapters.push_back({&m, std::max<int64_t>(m.time, 0), 0, title});
  }
  std::stable_sort(
      chapters.begin(), chapters.end(),
      [](const Chapter &a, const Chapter &b) { return a.start < b.start; });
  for (size_t k = 0; k < chapters.size(); ++k) {
    Chapter &c = chapters[k];
    if (c.marker->duration && *c.marker->duration > 0)
      c.end = SaturatingAdd(c.start, *c.marker->duration);
    else if (k + 1 < chapters.size())
      c.end = chapters[k + 1].start;
    else
      c.end = fileEnd;
    c.end = std::max(c.end, c.start);
  }
  return chapters;
}

/// The chapters as WebVTT cues, which must nest or not overlap at all: a
/// cue that starts inside an earlier one ends no later than it.
std::vector<Chapter> NestedCues(std::vector<Chapter> cues) {
  // Sorted by start, the longer of two that start together first.
  std::stable_sort(
      cues.begin(), cues.end(), [](const Chapter &a, const Chapter &b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
      });
  std::vector<int64_t> open; // ends of the cues that enclose this one
  for (Chapter &c : cues) {
    while (!open.empty() && open.back() <= c.start)
      open.pop_back();
    if (!open.empty())
      c.end = std::min(c.end, open.back());
    open.push_back(c.end);
  }
  return cues;
}

/// "1/1000" as numerator and denominator, both positive and within 64
/// signed bits: a value that does not fit is refused, not clamped (a
/// clamped one would change every time printed).
bool ParseTimeBase(const std::string &text, int64_t &num, int64_t &den) {
  const char *begin = text.data();
  const char *end = begin + text.size();
  const auto parse = [&end](const char *from, int64_t &value) -> const char * {
    if (from == end || *from < '0' || *from > '9')
      return nullptr;
    const auto [at, error] = std::from_chars(from, end, value);
    return error == std::errc{} ? at : nullptr;
  };
  const char *slash = parse(begin, num);
  if (slash == nullptr || slash == end || *slash != '/')
    return false;
  const char *rest = parse(slash + 1, den);
  return rest == end && num > 0 && den > 0;
}

/// A character and the text that stands for it.
struct Replacement {
  char c;
  const char *with;
};

/// The text with every character of the table replaced by its text.
std::string Replaced(const std::string &text,
                     std::initializer_list<Replacement> table) {
  std::string out;
  for (const char c : text) {
    const auto *r =
        std::find_if(table.begin(), table.end(),
                     [c](const Replacement &e) { return e.c == c; });
    if (r != table.end())
      out += r->with;
    else
      out += c;
  }
  return out;
}

std::string EscapeFfmetadata(const std::string &text) {
  return Replaced(text, {{'=', "\\="},
                         {';', "\\;"},
                         {'#', "\\#"},
                         {'\\', "\\\\"},
                         {'\n', "\\\n"}});
}

std::string EscapeXml(const std::string &text) {
  return Replaced(
      text, {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}});
}

/// Cue text: no line break (a blank line would end the cue), and '&', '<'
/// and '>' as character references; "-->" becomes "--&gt;" with it. A
/// double quote needs none (and "&quot;" is shown as it stands by some).
std::string WebVttText(const std::string &text) {
  return Replaced(
      text,
      {{'\n', " "}, {'\r', " "}, {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}});
}

/// "hh:mm:ss.mmm" (nanoseconds false) or "hh:mm:ss.nnnnnnnnn".
std::string Clock(int64_t units, int64_t num, int64_t den, bool nanoseconds) {
  // Held below a million hours, which the clock can still show.
  const long double seconds = std::min<long double>(
      static_cast<long double>(units) * num / den, 3.6e9L);
  const uint64_t perSecond = nanoseconds ? 1000000000u : 1000u;
  const auto ticks = static_cast<uint64_t>(std::llround(
      std::max(seconds, 0.0L) * static_cast<long double>(perSecond)));
  const uint64_t whole = ticks / perSecond;
  const auto part = static_cast<unsigned long long>(ticks % perSecond);
  char text[96];
  std::snprintf(text, sizeof text,
                nanoseconds ? "%02llu:%02llu:%02llu.%09llu"
                            : "%02llu:%02llu:%02llu.%03llu",
                static_cast<unsigned long long>(whole / 3600),
                static_cast<unsigned long long>(whole / 60 % 60),
                static_cast<unsigned long long>(whole % 60), part);
  return text;
}

Json MarkersJson(const avi::AviReport &report, const std::string &timeBase,
                 int64_t num, int64_t den) {
  Json out;
  out["schemaVersion"] = kSchemaVersion;
  out["timeBase"] = timeBase;
  auto &list = out["markers"] = Json::array();
  for (const avi::MarkerInfo &m : report.markers) {
    list.push_back(
        MarkerJson(m, static_cast<double>(m.time) * static_cast<double>(num) /
                          static_cast<double>(den)));
  }
  return out;
}

int RunMarkers(const MarkersOptions &options) {
  int64_t num = 0, den = 0;
  if (!ParseTimeBase(options.timeBase, num, den)) {
    std::fprintf(Err(),
                 "sandrel markers: --time-base wants NUM/DEN seconds, such "
                 "as 1/1000, each a whole number from 1 to 2^63 - 1, not "
                 "'%s'\n",
                 options.timeBase.c_str());
    return kUnreadable;
  }
  const auto file = OpenAvi(options.path, "markers");
  if (!file)
    return kUnreadable;
  // The markers lie in the header region: no index is read.
  const avi::AviReport report = avi::ReadAvi(
      *file, {.dataChunks = false, .keepChunks = false, .indexes = false});
  if (!report.hasMarkerList) {
    std::fprintf(Err(), "sandrel markers: '%s' holds no markers\n",
                 options.path.c_str());
  }
  const double end =
      FileSeconds(report) * static_cast<double>(den) / static_cast<double>(num);
  const int64_t fileEnd =
      end >= 9.2e18 ? std::numeric_limits<int64_t>::max()
                    : static_cast<int64_t>(std::llround(std::max(end, 0.0)));
  const std::vector<Chapter> chapters = Chapters(report, fileEnd);
  const std::string &format = options.format;
  if (format == "json") {
    std::fprintf(
        Out(), "%s\n",
        (Dump(MarkersJson(report, options.timeBase, num, den))).c_str());
  } else if (format == "ffmetadata") {
    std::fprintf(Out(), ";FFMETADATA1\n");
    for (const Chapter &c : chapters) {
      std::fprintf(Out(),
                   "\n[CHAPTER]\nTIMEBASE=%" PRId64 "/%" PRId64
                   "\nSTART=%" PRId64 "\nEND=%" PRId64 "\ntitle=%s\n",
                   num, den, c.start, c.end, EscapeFfmetadata(c.title).c_str());
      if (c.marker->chapter && c.marker->comment)
        std::fprintf(Out(), "comment=%s\n",
                     EscapeFfmetadata(Utf8(*c.marker->comment)).c_str());
    }
  } else if (format == "webvtt") {
    std::fprintf(Out(), "WEBVTT\n");
    const std::vector<Chapter> cues = NestedCues(chapters);
    for (size_t k = 0; k < cues.size(); ++k) {
      const Chapter &c = cues[k];
      std::fprintf(Out(), "\n%zu\n%s --> %s\n%s\n", k + 1,
                   Clock(c.start, num, den, false).c_str(),
                   Clock(c.end, num, den, false).c_str(),
                   WebVttText(c.title).c_str());
    }
  } else {
    std::fprintf(Out(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<!DOCTYPE Chapters SYSTEM \"matroskachapters.dtd\">\n"
                        "<Chapters>\n  <EditionEntry>\n");
    for (const Chapter &c : chapters) {
      std::fprintf(Out(),
                   "    <ChapterAtom>\n"
                   "      <ChapterTimeStart>%s</ChapterTimeStart>\n"
                   "      <ChapterTimeEnd>%s</ChapterTimeEnd>\n"
                   "      <ChapterDisplay>\n"
                   "        <ChapterString>%s</ChapterString>\n"
                   "        <ChapterLanguage>und</ChapterLanguage>\n"
                   "      </ChapterDisplay>\n"
                   "    </ChapterAtom>\n",
                   Clock(c.start, num, den, true).c_str(),
                   Clock(c.end, num, den, true).c_str(),
                   EscapeXml(c.title).c_str());
    }
    std::fprintf(Out(), "  </EditionEntry>\n</Chapters>\n");
  }
  return kValid;
}

} // namespace

int ExportMarkers(const std::string &path, const std::string &format,
                  const std::string &timeBase) {
  return RunMarkers({path, format, timeBase});
}

void RegisterMarkersCommand(CLI::App &program, int &exitCode) {
  auto options = std::make_shared<MarkersOptions>();
  CLI::App *command = AddFileCommand(
      program, "markers",
      "Prints the markers of an AVI file. As an FFmpeg metadata file they "
      "carry over as chapters: sandrel markers in.avi --format ffmetadata > "
      "chapters.txt; ffmpeg -i in.avi -i chapters.txt -map_metadata 1 "
      "-map_chapters 1 -c copy out.mkv (with uncompressed video, such as "
      "the demo's, add -allow_raw_vfw 1 before out.mkv)",
      "The AVI file", options, RunMarkers, exitCode);
  command
      ->add_option("--format", options->format,
                   "json (every field), ffmetadata (FFmpeg chapters), webvtt "
                   "(WebVTT chapters) or mkv-chapters (Matroska chapter XML)")
      ->check(CLI::IsMember({"json", "ffmetadata", "webvtt", "mkv-chapters"}))
      ->capture_default_str();
  command
      ->add_option("--time-base", options->timeBase,
                   "Seconds per unit of the markers' times, as NUM/DEN")
      ->capture_default_str();
}

} // namespace sandrel::tool
