/*
 * Opens AVI files for the subcommands with a check of their first bytes, and turns reports, sizes
 * and raw text into what the tool prints. OpenAvi yields either a readable source or null with a
 * reason and a problem code. Out and Err give the streams to print to, which SetOut and SetErr can
 * redirect for the whole process. The length functions all rest on Seconds, which converts a
 * stream's units through its scale and rate. ProgressSource passes reads through to another source
 * and draws a progress line directly on stderr, not on Err, until Finish clears it.
 */
#include "ToolSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "avi/AviChecker.h"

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

// Returns null on failure, after filling whyOut and codeOut where given and printing the reason
// unless quiet. On success neither string is touched, so callers must test the pointer.
std::unique_ptr<avi::FileSource> OpenAvi(const std::string &path,
                                         const std::string &command,
                                         std::string *whyOut, bool quiet,
                                         std::string *codeOut) {
  const std::string prefix = "sandrel " + command + ": ";
  // The problem code that check gives the file (read-error until a
  // reason of the file's own is known).
  std::string code = "read-error";
  // Captures code by reference: a branch below sets it first, and fail then hands out the value it
  // has at that moment.
  const auto fail = [&](const std::string &why) {
    if (whyOut != nullptr)
      *whyOut = why;
    if (codeOut != nullptr)
      *codeOut = code;
    if (!quiet)
      std::fprintf(Err(), "%s%s\n", prefix.c_str(), why.c_str());
    return nullptr;
  };
  auto file = std::make_unique<avi::FileSource>(path);
  if (!file->IsOpen()) {
    const int error = file->OpenError();
    // These two get words of their own, as the system's text for EINVAL speaks of an argument and
    // not of the file.
    const std::string why = error == EISDIR   ? "is a directory"
                            : error == EINVAL ? "is not a regular file"
                                              : std::strerror(error);
    return fail("cannot read '" + path + "': " + why);
  }
  uint8_t head[12] = {};
  // A file shorter than the header is read as far as it goes: 7 bytes give length 7, which the
  // tests below then judge.
  const size_t length =
      static_cast<size_t>(std::min<uint64_t>(sizeof head, file->Size()));
  const bool read = file->Read(0, head, length);
  const bool riff = read && length >= 4 && std::memcmp(head, "RIFF", 4) == 0;
  const bool avi = riff && length == 12 &&
                   (std::memcmp(head + 8, "AVI ", 4) == 0 ||
                    std::memcmp(head + 8, "JUNQ", 4) == 0);
  if (!avi) {
    std::string what;
    // The order matters. An empty file is named before anything is said of its content, and a
    // failed read keeps the code read-error. Ten bytes of plain text are "not-riff", while three
    // bytes, or ten that start with "RIFF", are "short-file". Only a full header with another form
    // reaches the last branch.
    if (file->Size() == 0) {
      what = "it is empty";
      code = "empty-file";
    } else if (!read) {
      what = "its first bytes cannot be read";
    } else if (!riff && length >= 4) {
      what = "it does not start with \"RIFF\"";
      code = "not-riff";
    } else if (length < 12) {
      what = "it is " + Plural(file->Size(), "byte") +
             " long, too short for a RIFF header";
      code = "short-file";
    } else {
      code = "riff-form";
      // The four bytes are joined lowest first, as RIFF stores numbers: "WAVE" becomes 0x45564157.
      what = "its RIFF form is '" +
             avi::FourccText(static_cast<uint32_t>(head[8]) |
                             static_cast<uint32_t>(head[9]) << 8 |
                             static_cast<uint32_t>(head[10]) << 16 |
                             static_cast<uint32_t>(head[11]) << 24) +
             "', not 'AVI '";
    }
    return fail("'" + path + "' is not an AVI file: " + what);
  }
  return file;
}

// An empty result means a regular file. Links are followed, so a link is judged by its target.
std::string NotAFile(const std::string &path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A missing path gives ENOENT's text whether or not status set an error; other errors, such as a
  // denied folder, keep their own.
  if (error || !std::filesystem::exists(status)) {
    return std::strerror(error && error.value() != ENOENT ? error.value()
                                                          : ENOENT);
  }
  if (std::filesystem::is_directory(status))
    return "is a directory";
  if (!std::filesystem::is_regular_file(status))
    return "is not a regular file";
  return {};
}

std::string Utf8(const std::string &text) {
  std::string out;
  const auto *p = reinterpret_cast<const uint8_t *>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const uint8_t c = p[i];
    // The lead byte tells the length: 0xC3 announces two bytes, while 0xA9, which can only
    // continue a character, gives 0.
    size_t length = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    // The lead byte alone proves little, so the whole sequence is checked. At the end of the text
    // substr returns just the bytes that are left.
    if (length > 1 && !avi::detail::IsUtf8(text.substr(i, length)))
      length = 0;
    if (length == 0) {
      out += "\xEF\xBF\xBD"; // U+FFFD for the byte that starts no character
      // Steps over one byte only, so that what follows is tried afresh: 0xC3 followed by "A"
      // becomes U+FFFD and "A", and the letter is kept.
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::string Dump(const nlohmann::ordered_json &json, int indent) {
  // The library's default is to throw on a string that is not UTF-8; with replace it writes U+FFFD
  // instead. The false leaves non-ASCII characters unescaped.
  return json.dump(indent, ' ', false,
                   nlohmann::ordered_json::error_handler_t::replace);
}

std::string Plural(uint64_t n, const std::string &singular,
                   const std::string &plural) {
  return std::to_string(n) + " " +
         (n == 1           ? singular
          : plural.empty() ? singular + "s"
                           : plural);
}

// Paths made up only of the listed characters stay bare; others, the empty path included, go in
// single quotes. A quote inside closes the string, adds an escaped quote and opens it again:
// it's.avi becomes 'it'\''s.avi'.
std::string ShellQuoted(const std::string &path) {
  if (!path.empty() &&
      path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUV"
                             "WXYZ0123456789-_./+,:@%") == std::string::npos)
    return path;
  std::string out = "'";
  for (const char c : path)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

namespace {
// Null stands for stdout, and for stderr in errors below, so passing null to SetOut or SetErr
// restores the default. Neither setter closes the stream it replaces.
std::FILE *output = nullptr;
std::FILE *errors = nullptr;
} // namespace

std::FILE *Out() {
  return output != nullptr ? output : stdout;
}

void SetOut(std::FILE *stream) {
  output = stream;
}

std::FILE *Err() {
  return errors != nullptr ? errors : stderr;
}

void SetErr(std::FILE *stream) {
  errors = stream;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(value));
  return text;
}

double Seconds(uint64_t ticks, uint32_t scale, uint32_t rate) {
  // Multiplied as double, so a large tick count cannot wrap around. 250 ticks at scale 1 and rate
  // 25 give 10 s; a rate of 0 gives 0 instead of a division by zero.
  return rate == 0
             ? 0.0
             : static_cast<double>(ticks) * scale / static_cast<double>(rate);
}

bool IsFinished(const avi::AviReport &report, uint64_t fileSize) {
  if (report.segments.empty() || report.segments[0].form != avi::Fourcc("AVI "))
    return false;
  for (const avi::SegmentInfo &segment : report.segments) {
    // riffSize leaves out the 8 bytes of the segment's own tag and size field.
    if (segment.offset + 8 + static_cast<uint64_t>(segment.riffSize) > fileSize)
      return false;
  }
  const avi::SegmentInfo &last = report.segments.back();
  // RIFF pads an odd size with one byte. With riffSize 1101 and last.end 1109 the file must be
  // 1110 bytes long; bytes after that make it count as not finished.
  return last.end + (last.riffSize & 1) == fileSize;
}

double StreamSeconds(const avi::AviReport &report, const avi::StreamInfo &s) {
  const uint64_t chunks =
      report.CountsFromWalk() ? s.walkedChunks : s.indexedChunks;
  const uint64_t bytes =
      report.CountsFromWalk() ? s.walkedBytes : s.indexedBytes;
  // A length of 0xffffffff is one a writer streaming to a pipe never
  // filled in: unknown, not 2^32 units.
  if (chunks == 0 || (s.header.sampleSize != 0 && bytes == 0))
    return s.header.length == UINT32_MAX
               ? 0.0
               : Seconds(s.header.length, s.header.scale, s.header.rate);
  // With a sampleSize, units are counted in bytes: 176400 bytes at 4 each are 44100 units, one
  // second at scale 1 and rate 44100. Without one, each chunk is a unit.
  const uint64_t units =
      s.header.sampleSize != 0 ? bytes / s.header.sampleSize : chunks;
  return Seconds(units, s.header.scale, s.header.rate);
}

std::string FileState(const avi::AviReport &report) {
  // Being unfinished outranks being truncated, and both outrank the error count, so a file with
  // several troubles gets the first state that fits.
  if (report.unfinished)
    return "unfinished";
  if (report.truncated)
    return "truncated";
  return report.errorCount == 0 ? "valid" : "damaged";
}

double FileSeconds(const avi::AviReport &report) {
  double longest = 0.0;
  for (const avi::StreamInfo &s : report.streams) {
    // Takes the headers' lengths alone, so it also works on a report read without chunks or
    // indexes, as RunMarkers does.
    longest = std::max(longest,
                       Seconds(s.header.length, s.header.scale, s.header.rate));
  }
  return longest;
}

// The terminal is asked about once, here. If standard error is not one, Read only forwards and
// Finish prints nothing.
ProgressSource::ProgressSource(const avi::ByteSource &inner)
    : inner_(inner), enabled_(SANDREL_ISATTY(SANDREL_STDERR) != 0),
      start_(Clock::now()), lastShown_(start_) {}

namespace {

std::string Bytes(double bytes) {
  const char *units[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  // Steps of 1000, not 1024: 1500 becomes "1.5 KB". The limit on unit keeps the index inside the
  // table, so larger values stay in TB.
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
  // The furthest point asked for so far, held to the file size: a jump back to an earlier offset
  // does not make the percentage fall.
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
    // Reset, so that a second call prints nothing unless a later Read has drawn the line again.
    shown_ = false;
  }
}

} // namespace sandrel::tool
