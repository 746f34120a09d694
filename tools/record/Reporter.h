// What the recording tells the person or the script that runs it: warnings
// and errors on standard error, the progress line on a terminal, the
// summary at the end, and with --json one JSON event a line on standard
// output instead of the summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace sandrel::record {

/// Where the recording stands, for the progress line and its events.
struct Progress {
  double seconds = 0;       ///< recording time
  uint64_t frames = 0;      ///< video frames written (dropped ones included)
  uint64_t dropped = 0;     ///< of them, empty frames for gaps
  uint64_t packets = 0;     ///< packets written, every stream
  uint64_t bytes = 0;       ///< bytes of all files so far
  uint64_t queued = 0;      ///< bytes waiting in the write-behind queue
  uint64_t queueBytes = 0;  ///< the queue's size (0: no write-behind)
  uint64_t bytesLeft = 0;   ///< what the current file can still take
  double elapsed = 0;       ///< wall-clock seconds since the start
};

class Reporter {
public:
  Reporter(bool json, bool progressLine);
  ~Reporter();

  /// A JSON event (with "event": name first) when --json is on.
  void Event(const std::string &name, nlohmann::ordered_json fields = {});
  /// "sandrel record: warning: ..." on standard error, and an event.
  void Warning(const std::string &message);
  /// "sandrel record: ..." on standard error, and an "error" event.
  void Error(const std::string &message);
  /// A line for the person (not with --json), on standard error.
  void Note(const std::string &message);
  /// Updates the progress line a few times a second and emits a progress
  /// event a second.
  void Update(const Progress &progress);
  /// Clears the progress line.
  void ClearLine();
  bool Json() const { return json_; }

private:
  using Clock = std::chrono::steady_clock;
  const bool json_;
  const bool progressLine_;
  bool lineShown_ = false;
  Clock::time_point lastLine_{};
  Clock::time_point lastEvent_{};
};

/// "1:02:03.4" for seconds.
std::string ClockText(double seconds);
/// "12.3 MB".
std::string BytesText(uint64_t bytes);

} // namespace sandrel::record
