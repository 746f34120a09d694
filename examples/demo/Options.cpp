/*
 * Reads the command line in one pass from left to right. ParseArguments matches each argument to a
 * flag, takes the flag's value from the next argument, and passes numbers, sizes and rates to
 * small parsers that check syntax and range together and write their output only on success. The
 * first bad argument prints its message to standard error and ends the pass, so options stored
 * before it keep their new values.
 */
#include "Options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace demo {
namespace {

void PrintHelp(const char *program) {
  // The text is a printf format whose one %s takes program, so a literal percent sign added here
  // has to be doubled. The 5.8 MB/s comes from the defaults in Options: 320 x 240 x 3 x 25 =
  // 5,760,000 bytes.
  std::printf(
      "Usage: %s [options]\n"
      "\n"
      "Writes a playable AVI file with the Sandrel library: a moving test\n"
      "pattern (uncompressed 24-bit RGB), a 48 kHz stereo PCM tone whose "
      "pitch\n"
      "changes with each chapter, and three chapter markers.\n"
      "\n"
      "Options:\n"
      "  -o, --output PATH     file to write (default demo.avi)\n"
      "  -d, --duration SECS   length in seconds, fractions allowed (default "
      "10)\n"
      "  -s, --size WxH        frame size in pixels (default 320x240)\n"
      "  -r, --fps N or N/D    frames per second, whole or as a fraction such\n"
      "                        as 30000/1001 for 29.97 (default 25)\n"
      "  -p, --progress        show the progress line even when standard "
      "error\n"
      "                        is not a terminal\n"
      "  -h, --help            show this help\n"
      "\n"
      "The file grows by width x height x 3 x fps bytes a second (5.8 MB/s at\n"
      "the defaults); past 2 GB it continues in OpenDML segments. Marker "
      "times\n"
      "are stored in milliseconds. On a terminal a progress line shows the\n"
      "frames, megabytes, speed and time left.\n"
      "\n"
      "Play it with:  ffplay demo.avi   or   vlc demo.avi\n",
      program);
}

// Accepts the text only if strtol consumes all of it and the value lies from low to high, both
// included. Leading blanks and a plus sign pass, while "25x" stops at the x and fails.
bool ParseNumber(const char *text, long low, long high, long &out) {
  char *end = nullptr;
  // strtol reports overflow through errno but does not clear it on success, so an older error
  // would reject a good number.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low ||
      value > high) {
    return false;
  }
  out = value;
  return true;
}

bool ParseInt(const char *text, int low, int high, int &out) {
  long value = 0;
  if (!ParseNumber(text, low, high, value)) {
    return false;
  }
  // The cast loses nothing, because the value already lies between two int bounds.
  out = static_cast<int>(value);
  return true;
}

// "25" or "30000/1001": a rate from 1 to 120 frames a second.
bool ParseRate(const std::string &text, sandrel::FrameRate &rate) {
  // Without a slash, substr(0, npos) is the whole text and scale stays 1.
  const size_t slash = text.find('/');
  long rateValue = 0;
  long scale = 1;
  if (!ParseNumber(text.substr(0, slash).c_str(), 1, 1000000, rateValue) ||
      (slash != std::string::npos &&
       !ParseNumber(text.substr(slash + 1).c_str(), 1, 1000000, scale))) {
    return false;
  }
  // Compares by multiplying, so no fraction is rounded: 30000/1001 passes since 30000 lies between
  // 1001 and 120120. With scale at most 1000000 the product also fits a 32-bit long.
  if (rateValue < scale || rateValue > 120 * scale) {
    return false;
  }
  rate = {static_cast<uint32_t>(rateValue), static_cast<uint32_t>(scale)};
  return true;
}

} // namespace

int ParseArguments(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own i, so the loop skips the value. The next argument is taken whatever
    // it looks like: "-o -p" names the file "-p".
    const auto value = [&](const char *name) -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "sandrel_demo: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      PrintHelp("sandrel_demo");
      return 2;
    } else if (arg == "-p" || arg == "--progress") {
      o.progress = true;
    } else if (arg == "-o" || arg == "--output") {
      const char *v = value("--output");
      if (v == nullptr)
        return 1;
      o.output = v;
      if (o.output.empty()) {
        std::fprintf(stderr, "sandrel_demo: the output path is empty\n");
        return 1;
      }
    } else if (arg == "-d" || arg == "--duration") {
      const char *v = value("--duration");
      if (v == nullptr)
        return 1;
      char *end = nullptr;
      o.seconds = std::strtod(v, &end);
      // The negated comparison also rejects NaN, which strtod accepts; infinity fails the upper
      // limit.
      if (end == v || *end != '\0' || !(o.seconds > 0) || o.seconds > 86400) {
        std::fprintf(stderr,
                     "sandrel_demo: --duration wants seconds above 0 and at "
                     "most 86400, not '%s'\n",
                     v);
        return 1;
      }
    } else if (arg == "-s" || arg == "--size") {
      const char *v = value("--size");
      if (v == nullptr)
        return 1;
      const std::string size = v;
      // Splits at the first x, so "640x480x2" leaves "480x2" for the height and fails.
      const size_t x = size.find_first_of("xX");
      if (x == std::string::npos ||
          !ParseInt(size.substr(0, x).c_str(), 16, 7680, o.width) ||
          !ParseInt(size.substr(x + 1).c_str(), 16, 4320, o.height)) {
        std::fprintf(stderr,
                     "sandrel_demo: --size wants WxH, from 16x16 to 7680x4320, "
                     "not '%s'\n",
                     v);
        return 1;
      }
    } else if (arg == "-r" || arg == "--fps") {
      const char *v = value("--fps");
      if (v == nullptr)
        return 1;
      if (!ParseRate(v, o.rate)) {
        std::fprintf(stderr,
                     "sandrel_demo: --fps wants 1 to 120 frames a second, "
                     "whole or as N/D, not '%s'\n",
                     v);
        return 1;
      }
    } else {
      std::fprintf(stderr, "sandrel_demo: unknown argument '%s' (try --help)\n",
                   arg.c_str());
      return 1;
    }
  }
  return 0;
}

} // namespace demo
