// A marker line, as appended to the --markers-from file or FIFO:
//   [TIME] [KIND] TEXT
// TIME is seconds from the start of the recording ("12.5", "1:02:03.5",
// "90s"); without it the marker is timed at the current recording time.
// KIND is chapter (the default), comment, link (or href) or target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sandrel::record {

struct MarkerLine {
  std::optional<double> seconds; ///< empty: now
  std::string chapter;
  std::string comment;
  std::string href;
  std::string target;
};

/// The marker a line gives; empty for a blank line (why stays empty) or a
/// line that names a kind but no text (why says so).
std::optional<MarkerLine> ParseMarkerLine(std::string_view line,
                                          std::string *why);

} // namespace sandrel::record
