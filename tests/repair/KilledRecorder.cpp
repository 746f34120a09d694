// A host that records to disk until it is killed: per frame one video chunk
// and one audio chunk, each reported on standard output ("c") once Write
// has returned success, then Close ("closed").
//
//   sandrel_killed_recorder PATH FRAMES FLAGS [MARKERS_PER_SECOND [PAUSE_US]]
//
// FLAGS: the 'avih' flags passed to Open, a decimal number. With
// MARKERS_PER_SECOND, markers are added at that rate, marker n with the
// time n, each reported as "m N MS" once AddMarker has returned, MS being
// the steady clock's milliseconds then. PAUSE_US: the pause after each
// frame, 2000 microseconds by default.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "KillRecording.h"
#include "Sandrel.h"
#include "SandrelStreams.h"
#include "support/TestFiles.h"

using namespace sandrel::test;

namespace {

void Report(const char *line) {
  const size_t length = std::strlen(line);
  if (::write(STDOUT_FILENO, line, length) != static_cast<ssize_t>(length)) {
    std::_Exit(3);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr,
                 "usage: %s PATH FRAMES FLAGS [MARKERS_PER_SECOND [PAUSE_US]]\n",
                 argv[0]);
    return 2;
  }
  const unsigned long markersPerSecond =
      argc >= 5 ? std::strtoul(argv[4], nullptr, 10) : 0;
  const auto pause = static_cast<useconds_t>(
      argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 2000);
  const HostPath path = ToHostPath(argv[1]);
  const uint32_t frames =
      static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto flags = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));

  Sandrel writer;
  MainAVIHeader main{};
  main.dwMicroSecPerFrame = 40000;
  main.dwFlags = flags;
  if (writer.Open(path.c_str(), &main) != 0) {
    return 1;
  }
  const interop::VideoSettings video = kill::Video();
  const sandrel::VideoStream picture = sandrel::MakeVideoStream(
      sandrel::kBiRgb, video.width, video.height, 24, {video.fps, 1});
  const sandrel::AudioStream sound = sandrel::MakePcmAudioStream(48000, 2, 16);
  static_assert(kill::kAudioSampleSize == 2 * 16 / 8, "one block a sample");
  if (writer.AddStream(nullptr, &picture.header, &picture.format,
                       sizeof picture.format) != 0 ||
      writer.AddStream(nullptr, &sound.header, &sound.format,
                       sizeof sound.format) != 0) {
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const auto milliseconds = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               Clock::now().time_since_epoch())
        .count();
  };
  const long long start = milliseconds();
  long long markers = 0;
  for (uint32_t n = 0; n < frames; ++n) {
    if (markersPerSecond != 0) {
      const long long now = milliseconds();
      if ((now - start) * static_cast<long long>(markersPerSecond) >=
          markers * 1000) {
        const std::string text = "marker " + std::to_string(markers);
        writer.AddMarker(markers, 0, text.c_str(), nullptr, nullptr, nullptr);
        const std::string line = "m " + std::to_string(markers) + " " +
                                 std::to_string(milliseconds()) + "\n";
        Report(line.c_str());
        ++markers;
      }
    }
    const std::vector<uint8_t> frame = kill::VideoFrame(n);
    if (writer.Write(0, frame.data(), static_cast<uint32_t>(frame.size()),
                     TwoCC("db"), AVIIF_KEYFRAME) != 0) {
      return 1;
    }
    Report("c\n");
    const std::vector<uint8_t> block = kill::AudioBlock(n);
    if (writer.Write(1, block.data(), kill::kAudioBlockBytes, TwoCC("wb"),
                     AVIIF_KEYFRAME) != 0) {
      return 1;
    }
    Report("c\n");
    ::usleep(pause);
  }
  if (writer.Close(frames, frames * kill::kAudioBlockBytes /
                               kill::kAudioSampleSize) != 0) {
    return 1;
  }
  Report("closed\n");
  return 0;
}
