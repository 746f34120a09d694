// Parsing marker lines; see MarkerLine.h.
#include "MarkerLine.h"

#include <tuple>

#include "Quantities.h"

namespace sandrel::record {
namespace {

// Parses a line from left to right: an optional time, an optional keyword that picks the field,
// then the text. The helpers return views into the caller's line, and text is copied only when it
// is stored or reported.
std::string_view Trimmed(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

// The first word and the rest, trimmed.
std::pair<std::string_view, std::string_view> Split(std::string_view text) {
  const size_t end = text.find_first_of(" \t");
  if (end == std::string_view::npos)
    return {text, {}};
  return {text.substr(0, end), Trimmed(text.substr(end))};
}

} // namespace

std::optional<MarkerLine> ParseMarkerLine(std::string_view line,
                                          std::string *why) {
  // Tells the two empty results apart: a blank line leaves why empty, a line lacking text fills
  // it.
  why->clear();
  std::string_view rest = Trimmed(line);
  if (rest.empty())
    return std::nullopt;
  MarkerLine marker;
  auto [word, after] = Split(rest);
  if (const std::optional<double> seconds = ParseDuration(word)) {
    marker.seconds = seconds;
    rest = after;
    std::tie(word, after) = Split(rest);
  }
  // Without a keyword, rest still includes the first word, so "Second half" becomes a chapter of
  // that whole title.
  std::string *field = &marker.chapter;
  if (word == "chapter") {
    rest = after;
  } else if (word == "comment") {
    field = &marker.comment;
    rest = after;
  } else if (word == "link" || word == "href") {
    field = &marker.href;
    rest = after;
  } else if (word == "target") {
    field = &marker.target;
    rest = after;
  }
  // Reached by a time or a keyword standing alone, such as "chapter".
  if (rest.empty()) {
    *why = "a marker line without text: '" + std::string(Trimmed(line)) + "'";
    return std::nullopt;
  }
  field->assign(rest);
  return marker;
}

} // namespace sandrel::record
