/*
 * Compares a finished file with what the harness noted while writing it. CheckRecording first
 * passes on the structure checker's own errors, then compares the chunks stream by stream and the
 * markers one by one, both in order. A difference in count is reported and the entries both sides
 * have are still compared, so one run can name several mismatches. Chunks are compared by id and
 * size only, not by place or content.
 */
#include "RecordingCheck.h"

#include <algorithm>
#include <sstream>

namespace sandrel::fuzz {
namespace {

std::string Describe(const ExpectedChunk &chunk) {
  std::ostringstream text;
  text << test::avi::FourccText(chunk.id) << '/' << chunk.size;
  return text.str();
}

// The quotes keep an empty text, shown as "", apart from a missing one, shown as none.
std::string Describe(const std::optional<std::string> &text) {
  return text ? '"' + *text + '"' : std::string("none");
}

void CompareMarker(size_t n, const ExpectedMarker &kept,
                   const test::avi::MarkerInfo &found,
                   std::vector<std::string> &violations) {
  auto differs = [&](const char *what, const std::string &want,
                     const std::string &got) {
    std::ostringstream text;
    text << "marker " << n << ": " << what << " is " << got << ", kept "
         << want;
    violations.push_back(text.str());
  };
  if (found.time != kept.time) {
    differs("time", std::to_string(kept.time), std::to_string(found.time));
  }
  // The writer's side marks a missing duration with 0 and the file's side with an empty optional,
  // so 0 is translated before the two are compared.
  const std::optional<int64_t> duration =
      kept.duration != 0 ? std::optional<int64_t>(kept.duration) : std::nullopt;
  if (found.duration != duration) {
    differs("duration", duration ? std::to_string(*duration) : "none",
            found.duration ? std::to_string(*found.duration) : "none");
  }
  const std::pair<const char *, std::pair<const std::optional<std::string> *,
                                          const std::optional<std::string> *>>
      texts[] = {{"chapter", {&kept.chapter, &found.chapter}},
                 {"comment", {&kept.comment, &found.comment}},
                 {"href", {&kept.href, &found.href}},
                 {"target", {&kept.target, &found.target}}};
  for (const auto &[name, pair] : texts) {
    // Comparing the optionals themselves makes a missing text differ from an empty one.
    if (*pair.first != *pair.second) {
      differs(name, Describe(*pair.first), Describe(*pair.second));
    }
  }
}

} // namespace

// Only the low 8 bits of the stream count, as two hexadecimal digits with the high one in the
// lowest byte, so that the id reads in order in a little-endian file. Stream 26 is 0x1A and gives
// "1A" before the code. The code 0x1F41 is below 0x2000, meaning its second character is 0x1F, and
// becomes "xx".
uint32_t ExpectedChunkId(uint32_t stream, uint16_t twoCC) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  const uint32_t code =
      twoCC < 0x2000 ? uint32_t{'x'} | uint32_t{'x'} << 8 : uint32_t{twoCC};
  return uint32_t{static_cast<uint8_t>(kDigits[(stream >> 4) & 0xF])} |
         uint32_t{static_cast<uint8_t>(kDigits[stream & 0xF])} << 8 |
         code << 16;
}

test::avi::AviReport CheckRecording(const test::ByteSource &file,
                                    const ExpectedRecording &expected,
                                    std::vector<std::string> &violations) {
  test::avi::AviReport report = test::avi::CheckAviStructure(file);
  // At most eight checker errors are passed on, which keeps the report of a badly broken file
  // short.
  const size_t shown = std::min<size_t>(report.errors.size(), 8);
  for (size_t e = 0; e < shown; ++e) {
    violations.push_back("checker: " + report.errors[e]);
  }
  if (report.streams.size() != expected.streams.size()) {
    violations.push_back("the file has " +
                         std::to_string(report.streams.size()) +
                         " streams, the writer accepted " +
                         std::to_string(expected.streams.size()));
  }
  const size_t streams =
      std::min(report.streams.size(), expected.streams.size());
  for (size_t s = 0; s < streams; ++s) {
    const std::vector<ExpectedChunk> &want = expected.streams[s];
    std::vector<ExpectedChunk> found;
    for (const test::avi::ChunkInfo &chunk : report.streams[s].chunks) {
      found.push_back({chunk.id, chunk.size});
    }
    if (found == want) {
      continue;
    }
    // The form with four iterators stops at the end of the shorter list. If the file holds 3
    // chunks and 5 were written, with the first 3 equal, the difference is at chunk 3 and the
    // file's side shows "(none)".
    const auto mismatch =
        std::mismatch(found.begin(), found.end(), want.begin(), want.end());
    const auto at = static_cast<size_t>(mismatch.first - found.begin());
    std::ostringstream text;
    text << "stream " << s << ": " << found.size() << " chunks in the file, "
         << want.size() << " written successfully; first difference at chunk "
         << at << ": file "
         << (mismatch.first != found.end() ? Describe(*mismatch.first)
                                           : std::string("(none)"))
         << ", written "
         << (mismatch.second != want.end() ? Describe(*mismatch.second)
                                           : std::string("(none)"));
    violations.push_back(text.str());
  }
  if (report.markers.size() != expected.markers.size()) {
    violations.push_back(
        "the file has " + std::to_string(report.markers.size()) +
        " markers, the writer kept " + std::to_string(expected.markers.size()));
  }
  // Limits the loop to markers both sides have, as indexing past the shorter list would be out of
  // bounds.
  const size_t markers =
      std::min(report.markers.size(), expected.markers.size());
  for (size_t m = 0; m < markers; ++m) {
    CompareMarker(m, expected.markers[m], report.markers[m], violations);
  }
  return report;
}

} // namespace sandrel::fuzz
