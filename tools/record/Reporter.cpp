// Messages, the progress line and JSON events; see Reporter.h.
#include "Reporter.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace sandrel::record {

// Rounds to whole tenths before splitting, so a carry reaches every field: 59.96 s becomes 600
// tenths and prints "0:01:00.0", not 60 seconds. The cast to unsigned needs seconds of zero or
// more.
std::string ClockText(double seconds) {
  const auto tenths = static_cast<uint64_t>(std::llround(seconds * 10));
  char text[40];
  std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%" PRIu64,
                tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                tenths % 10);
  return text;
}

std::string BytesText(uint64_t bytes) {
  char text[32];
  const double value = static_cast<double>(bytes);
  if (value >= 1e9)
    std::snprintf(text, sizeof text, "%.2f GB", value / 1e9);
  else
    std::snprintf(text, sizeof text, "%.1f MB", value / 1e6);
  return text;
}

// JSON mode overrides the progress line, so lineShown_ then stays false and ClearLine does
// nothing.
Reporter::Reporter(bool json, bool progressLine)
    : json_(json), progressLine_(progressLine && !json) {}

Reporter::~Reporter() { ClearLine(); }

void Reporter::Event(const std::string &name, nlohmann::ordered_json fields) {
  if (!json_)
    return;
  // The ordered type keeps insertion order, which puts "event" ahead of the caller's fields.
  nlohmann::ordered_json event;
  event["event"] = name;
  for (auto &item : fields.items())
    event[item.key()] = item.value();
  // Indent -1 keeps the event on one line; bytes that are not valid UTF-8 are replaced, where the
  // default handler would throw.
  const std::string line =
      event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", line.c_str());
  // A piped stdout is buffered in blocks; without the flush a reader would get events late.
  std::fflush(stdout);
}

void Reporter::Warning(const std::string &message) {
  // Otherwise the message would be appended to the progress line, which ends without a newline.
  ClearLine();
  std::fprintf(stderr, "sandrel record: warning: %s\n", message.c_str());
  Event("warning", {{"message", message}});
}

void Reporter::Error(const std::string &message) {
  ClearLine();
  std::fprintf(stderr, "sandrel record: %s\n", message.c_str());
  Event("error", {{"message", message}});
}

void Reporter::Note(const std::string &message) {
  if (json_)
    return;
  ClearLine();
  std::fprintf(stderr, "%s\n", message.c_str());
}

void Reporter::Update(const Progress &p) {
  const auto now = Clock::now();
  // Events and the terminal line are throttled separately, each by its own timestamp.
  if (json_ && now - lastEvent_ >= std::chrono::seconds(1)) {
    lastEvent_ = now;
    Event("progress", {{"seconds", p.seconds},
                       {"frames", p.frames},
                       {"dropped", p.dropped},
                       {"packets", p.packets},
                       {"bytes", p.bytes},
                       {"queued", p.queued},
                       {"bytesLeft", p.bytesLeft}});
  }
  if (!progressLine_ || now - lastLine_ < std::chrono::milliseconds(250))
    return;
  lastLine_ = now;
  // The average since the start: 1,000,000 bytes in 4 s show as 2.00 Mbit/s.
  const double bitRate =
      p.seconds > 0 ? static_cast<double>(p.bytes) * 8 / p.seconds : 0;
  char queue[32] = "";
  // Without a queue the text stays empty, which also avoids dividing by zero.
  if (p.queueBytes > 0) {
    std::snprintf(queue, sizeof queue, ", queue %.0f%%",
                  100.0 * static_cast<double>(p.queued) /
                      static_cast<double>(p.queueBytes));
  }
  // The carriage return overwrites the previous line, and the closing escape erases what a longer
  // one left behind.
  std::fprintf(stderr,
               "\r%s recorded, %" PRIu64 " frames (%" PRIu64
               " dropped), %s, %.2f Mbit/s%s, %s left\x1b[K",
               ClockText(p.seconds).c_str(), p.frames, p.dropped,
               BytesText(p.bytes).c_str(), bitRate / 1e6, queue,
               BytesText(p.bytesLeft).c_str());
  std::fflush(stderr);
  lineShown_ = true;
}

void Reporter::ClearLine() {
  if (!lineShown_)
    return;
  std::fprintf(stderr, "\r\x1b[K");
  std::fflush(stderr);
  lineShown_ = false;
}

} // namespace sandrel::record
