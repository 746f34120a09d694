/*
 * Keeps one status line current by starting each redraw with a carriage return and leaving out the
 * newline, which Finish adds. Speed and time left are averages since the object was constructed.
 */
#include "Progress.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace demo {

bool IsTerminal(std::FILE *stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

Progress::Progress(std::FILE *out, uint32_t totalFrames, bool enabled)
    : out_(out), totalFrames_(totalFrames), enabled_(enabled) {}

void Progress::Update(uint32_t frames, uint64_t bytes) {
  if (!enabled_) {
    return;
  }
  const Clock::time_point now = Clock::now();
  if (frames != totalFrames_ &&
      now - lastDrawn_ < std::chrono::milliseconds(100)) {
    return;
  }
  lastDrawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double megabytes = static_cast<double>(bytes) / 1e6;
  const double speed = seconds > 0 ? megabytes / seconds : 0.0;
  // Assumes the pace so far holds: 50 of 250 frames in 2 s leaves 2 * 200 / 50 = 8 s.
  const double left =
      frames > 0 ? seconds * (totalFrames_ - frames) / frames : 0.0;
  const auto leftSeconds = static_cast<unsigned>(left + 0.5);
  // The trailing blanks cover leftovers of a slightly longer earlier line.
  std::fprintf(out_, "\r  %u/%u frames  %.1f MB  %.1f MB/s  %u:%02u left   ",
               frames, totalFrames_, megabytes, speed, leftSeconds / 60,
               leftSeconds % 60);
  std::fflush(out_);
  shown_ = true;
}

void Progress::Finish() {
  // Prints no newline if nothing was drawn or the line has already ended.
  if (shown_) {
    std::fputc('\n', out_);
    shown_ = false;
  }
}

} // namespace demo
