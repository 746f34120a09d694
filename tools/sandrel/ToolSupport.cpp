#include "ToolSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#define SANDREL_ISATTY _isatty
#define SANDREL_STDERR 2
#else
#include <unistd.h>
#define SANDREL_ISATTY isatty
#define SANDREL_STDERR STDERR_FILENO
#endif

namespace sandrel::tool {

std::unique_ptr<avi::FileSource> OpenAvi(const std::string &path,
                                         const std::string &command) {
  const std::string prefix = "sandrel " + command + ": ";
  auto file = std::make_unique<avi::FileSource>(path);
  if (!file->IsOpen()) {
    const int error = file->OpenError();
    const std::string why = error == EISDIR   ? "is a directory"
                            : error == EINVAL ? "is not a regular file"
                                              : std::strerror(error);
    std::fprintf(stderr, "%scannot read '%s': %s\n", prefix.c_str(),
                 path.c_str(), why.c_str());
    return nullptr;
  }
  uint8_t head[12] = {};
  const bool read = file->Read(0, head, sizeof head);
  const bool riff = read && std::memcmp(head, "RIFF", 4) == 0;
  const bool avi = riff && (std::memcmp(head + 8, "AVI ", 4) == 0 ||
                            std::memcmp(head + 8, "JUNQ", 4) == 0);
  if (!avi) {
    std::string what;
    if (file->Size() == 0)
      what = "it is empty";
    else if (!riff)
      what = "it does not start with \"RIFF\"";
    else
      what = "its RIFF form is '" +
             avi::FourccText(static_cast<uint32_t>(head[8]) |
                             static_cast<uint32_t>(head[9]) << 8 |
                             static_cast<uint32_t>(head[10]) << 16 |
                             static_cast<uint32_t>(head[11]) << 24) +
             "', not 'AVI '";
    std::fprintf(stderr, "%s'%s' is not an AVI file: %s\n", prefix.c_str(),
                 path.c_str(), what.c_str());
    return nullptr;
  }
  return file;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(value));
  return text;
}

double Seconds(uint64_t ticks, uint32_t scale, uint32_t rate) {
  return rate == 0
             ? 0.0
             : static_cast<double>(ticks) * scale / static_cast<double>(rate);
}

bool IsFinished(const avi::AviReport &report, uint64_t fileSize) {
  if (report.segments.empty() || report.segments[0].form != avi::Fourcc("AVI "))
    return false;
  for (const avi::SegmentInfo &segment : report.segments) {
    if (segment.offset + 8 + static_cast<uint64_t>(segment.riffSize) > fileSize)
      return false;
  }
  const avi::SegmentInfo &last = report.segments.back();
  return last.end + (last.riffSize & 1) == fileSize;
}

double FileSeconds(const avi::AviReport &report) {
  double longest = 0.0;
  for (const avi::StreamInfo &s : report.streams) {
    longest = std::max(longest,
                       Seconds(s.header.length, s.header.scale, s.header.rate));
  }
  return longest;
}

ProgressSource::ProgressSource(const avi::ByteSource &inner)
    : inner_(inner), enabled_(SANDREL_ISATTY(SANDREL_STDERR) != 0),
      start_(Clock::now()), lastShown_(start_) {}

namespace {

std::string Bytes(double bytes) {
  const char *units[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1000.0 && unit < 4) {
    bytes /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes,
                units[unit]);
  return text;
}

} // namespace

bool ProgressSource::Read(uint64_t offset, void *out, size_t length) const {
  const bool ok = inner_.Read(offset, out, length);
  if (!enabled_)
    return ok;
  reached_ = std::max(reached_, std::min(offset + length, inner_.Size()));
  const auto now = Clock::now();
  // Nothing for a quick run; then a few updates a second.
  if (now - start_ < std::chrono::milliseconds(500) ||
      now - lastShown_ < std::chrono::milliseconds(200))
    return ok;
  lastShown_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double total = static_cast<double>(inner_.Size());
  const double done = static_cast<double>(reached_);
  const double speed = done / elapsed;
  const double left = speed > 0 ? (total - done) / speed : 0.0;
  std::fprintf(stderr, "\r%s of %s (%.0f%%), %s/s, %.0f s left\x1b[K",
               Bytes(done).c_str(), Bytes(total).c_str(),
               total > 0 ? 100.0 * done / total : 100.0, Bytes(speed).c_str(),
               left);
  std::fflush(stderr);
  shown_ = true;
  return ok;
}

void ProgressSource::Finish() {
  if (shown_) {
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
    shown_ = false;
  }
}

} // namespace sandrel::tool
