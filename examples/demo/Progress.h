// The demo's progress line: frames, megabytes, speed and time left,
// redrawn in place on a terminal a few times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace demo {

class Progress {
public:
  /// A line on out for a file of totalFrames frames; shown when enabled.
  Progress(std::FILE *out, uint32_t totalFrames, bool enabled);

  /// Redraws the line after frame frames with bytes in the file, at most
  /// every tenth of a second (and always for the last frame).
  void Update(uint32_t frames, uint64_t bytes);
  /// Ends the line, so that what follows starts on a line of its own.
  void Finish();

private:
  using Clock = std::chrono::steady_clock;

  std::FILE *out_;
  uint32_t totalFrames_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDrawn_{};
};

/// True when the stream is a terminal.
bool IsTerminal(std::FILE *stream);

} // namespace demo
