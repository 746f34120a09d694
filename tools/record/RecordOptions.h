// What `sandrel record` is asked to do: its command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sandrel::record {

struct RecordOptions {
  std::string output;              ///< OUTPUT.avi
  std::string input = "-";         ///< a file, a URL, or "-" (standard input)
  std::string inputFormat;         ///< -f: libavformat's name; empty: probed
  std::vector<std::string> maps;   ///< --map: stream specifiers, in order
  std::string markersFrom;         ///< --markers-from: a file or FIFO
  double expectedSeconds = 0;      ///< --expected-duration; 0: 24 hours
  double segmentSeconds = 0;       ///< --segment-every; 0: one file
  uint64_t writeBehindBytes = 32ull << 20; ///< --write-behind; 0: off
  uint32_t syncMilliseconds = 1000;        ///< --sync-ms; 0: never sync
  uint64_t markerRoomBytes = 64u << 10;    ///< --marker-room: for live markers
  bool overwrite = false;          ///< -y: replace an existing OUTPUT
  bool json = false;               ///< --json: events on standard output
  bool progress = false;           ///< --progress: the line also off a terminal
  bool quiet = false;              ///< --quiet: no progress line, no summary
  bool keys = false;               ///< --keys: read keys from the terminal
  bool noKeys = false;             ///< --no-keys
};

} // namespace sandrel::record
