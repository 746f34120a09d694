// sandrel_demo: writes a playable AVI file with the Sandrel library: a
// moving test pattern (uncompressed 24-bit RGB video), a stereo PCM tone,
// and chapter markers.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "Sandrel.h"
#include "SandrelStreams.h"

namespace {

struct Options {
  std::string output = "demo.avi";
  double seconds = 10.0;
  int width = 320;
  int height = 240;
  int fps = 25;
  int sampleRate = 48000;
};

void PrintHelp(const char *program) {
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
      "  -r, --fps N           frames per second (default 25)\n"
      "  -h, --help            show this help\n"
      "\n"
      "The file grows by width x height x 3 x fps bytes a second (5.8 MB/s at\n"
      "the defaults); past 2 GB it continues in OpenDML segments. Marker "
      "times\n"
      "are stored in milliseconds.\n"
      "\n"
      "Play it with:  ffplay demo.avi   or   vlc demo.avi\n",
      program);
}

bool ParseInt(const char *text, int low, int high, int &out) {
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low ||
      value > high) {
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

/// 0 to go on, 1 for an error, 2 when the help was shown.
int ParseArguments(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
      if (!ParseInt(v, 1, 120, o.fps)) {
        std::fprintf(stderr, "sandrel_demo: --fps wants 1 to 120, not '%s'\n",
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

/// One frame of the test pattern, bottom-up BGR rows padded to 4 bytes:
/// colour bars that scroll to the left, a white square that bounces, and
/// a progress bar along the bottom.
void DrawFrame(std::vector<uint8_t> &frame, const Options &o, uint32_t n,
               uint32_t frames) {
  static const uint8_t bars[8][3] = {
      // blue, green, red
      {255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
      {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {16, 16, 16}};
  const size_t stride = sandrel::RowBytes(o.width, 24);
  frame.assign(stride * static_cast<size_t>(o.height), 0);
  const int shift = static_cast<int>(n * 4 % static_cast<uint32_t>(o.width));
  const int box = std::max(8, o.height / 6);
  // The square's corner runs back and forth in both directions.
  const auto bounce = [](uint32_t t, int range) {
    if (range <= 0)
      return 0;
    const int period = 2 * range;
    const int p = static_cast<int>(t % static_cast<uint32_t>(period));
    return p < range ? p : period - p;
  };
  const int boxX = bounce(n * 5, o.width - box);
  const int boxY = bounce(n * 3, o.height - box);
  const int barHeight = std::max(4, o.height / 20);
  const int done =
      frames
          ? static_cast<int>(static_cast<uint64_t>(o.width) * (n + 1) / frames)
          : 0;
  for (int y = 0; y < o.height; ++y) {
    // Row 0 of a bottom-up bitmap is the bottom line of the picture.
    uint8_t *row =
        frame.data() + stride * static_cast<size_t>(o.height - 1 - y);
    for (int x = 0; x < o.width; ++x) {
      const uint8_t *c = bars[((x + shift) * 8 / o.width) % 8];
      uint8_t b = c[0], g = c[1], r = c[2];
      if (x >= boxX && x < boxX + box && y >= boxY && y < boxY + box) {
        b = g = r = 255;
      }
      if (y >= o.height - barHeight) {
        b = 0;
        g = x < done ? 200 : 40;
        r = x < done ? 0 : 40;
      }
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  Options o;
  if (const int parsed = ParseArguments(argc, argv, o); parsed != 0) {
    return parsed == 2 ? 0 : 1;
  }
  const auto frames = static_cast<uint32_t>(std::llround(o.seconds * o.fps));
  if (frames == 0) {
    std::fprintf(stderr, "sandrel_demo: the duration gives no frame\n");
    return 1;
  }
  const sandrel::FrameRate rate{static_cast<uint32_t>(o.fps), 1};
  const MainAVIHeader main = sandrel::MakeMainHeader(frames, rate);

  Sandrel writer;
#if defined(_WIN32)
  const std::wstring path = std::filesystem::path(o.output).wstring();
#else
  const std::u16string path = std::filesystem::path(o.output).u16string();
#endif
  if (writer.Open(path.c_str(), &main) != 0) {
    std::fprintf(stderr, "sandrel_demo: cannot create %s\n", o.output.c_str());
    return 1;
  }

  // Uncompressed 24-bit rows, bottom-up (positive height), each padded to
  // four bytes; stereo 16-bit PCM.
  const sandrel::VideoStream video =
      sandrel::MakeVideoStream(sandrel::kBiRgb, o.width, o.height, 24, rate);
  const uint32_t frameBytes = video.format.biSizeImage;
  const sandrel::AudioStream audio =
      sandrel::MakePcmAudioStream(static_cast<uint32_t>(o.sampleRate), 2, 16);

  int32_t videoStream = -1, audioStream = -1;
  if (writer.AddStream(&videoStream, &video.header, &video.format,
                       sizeof video.format) != 0 ||
      writer.AddStream(&audioStream, &audio.header, &audio.format,
                       sizeof audio.format) != 0) {
    std::fprintf(stderr, "sandrel_demo: cannot declare the streams\n");
    writer.Close(0, 0);
    return 1;
  }

  // Three chapters; the tone's pitch follows them. Times in milliseconds.
  const auto totalMs =
      static_cast<int64_t>(std::llround(frames * 1000.0 / o.fps));
  struct Chapter {
    const char *title;
    const char *comment;
    double hz;
  };
  const Chapter chapters[3] = {{"Introduction", "440 Hz tone", 440.0},
                               {"Middle", "660 Hz tone", 660.0},
                               {"Finale", "880 Hz tone", 880.0}};
  for (int c = 0; c < 3; ++c) {
    const int64_t start = totalMs * c / 3;
    const int64_t end = totalMs * (c + 1) / 3;
    writer.AddMarker(start, end - start, chapters[c].title, chapters[c].comment,
                     nullptr, nullptr);
  }

  std::vector<uint8_t> frame;
  std::vector<int16_t> samples;
  uint64_t samplesWritten = 0;
  double phase = 0.0;
  for (uint32_t n = 0; n < frames; ++n) {
    DrawFrame(frame, o, n, frames);
    if (writer.Write(videoStream, frame.data(), frameBytes,
                     sandrel::kUncompressedVideoChunk,
                     sandrel::kKeyFrame) != 0) {
      std::fprintf(stderr, "sandrel_demo: writing frame %u failed\n", n);
      writer.Close(0, 0);
      return 1;
    }
    // This frame's share of the samples, exact over the whole file.
    const uint64_t end = (static_cast<uint64_t>(n) + 1) *
                         static_cast<uint64_t>(o.sampleRate) /
                         static_cast<uint64_t>(o.fps);
    const auto count = static_cast<size_t>(end - samplesWritten);
    samples.resize(count * 2);
    const double hz = chapters[std::min<uint32_t>(2, n * 3 / frames)].hz;
    for (size_t i = 0; i < count; ++i) {
      phase += 2.0 * std::numbers::pi * hz / o.sampleRate;
      if (phase > 2.0 * std::numbers::pi)
        phase -= 2.0 * std::numbers::pi;
      const auto v =
          static_cast<int16_t>(std::lround(std::sin(phase) * 8000.0));
      samples[2 * i] = v;
      samples[2 * i + 1] = v;
    }
    if (writer.Write(audioStream, samples.data(),
                     static_cast<uint32_t>(samples.size() * sizeof(int16_t)),
                     sandrel::kAudioChunk, sandrel::kKeyFrame) != 0) {
      std::fprintf(stderr,
                   "sandrel_demo: writing the sound of frame %u failed\n", n);
      writer.Close(0, 0);
      return 1;
    }
    samplesWritten = end;
  }
  if (writer.Close(frames, static_cast<uint32_t>(samplesWritten)) != 0) {
    std::fprintf(stderr, "sandrel_demo: finishing %s failed\n",
                 o.output.c_str());
    return 1;
  }

  std::error_code error;
  const auto absolute = std::filesystem::absolute(o.output, error);
  const auto bytes = std::filesystem::file_size(o.output, error);
  std::printf("Wrote %s\n", (error ? o.output : absolute.string()).c_str());
  std::printf("  %u frames of %dx%d at %d fps (%.2f s), 48 kHz stereo tone, "
              "3 chapters, %.1f MB\n",
              frames, o.width, o.height, o.fps,
              frames / static_cast<double>(o.fps),
              static_cast<double>(bytes) / 1e6);
  std::printf("Play it with:  ffplay %s   or   vlc %s\n", o.output.c_str(),
              o.output.c_str());
  return 0;
}
