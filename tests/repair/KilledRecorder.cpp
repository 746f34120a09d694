// A host that records to disk until it is killed: per frame one video chunk
// and one audio chunk, each reported on standard output ("c") once Write
// has returned success, then Close ("closed").
//
//   sandrel_killed_recorder PATH FRAMES FLAGS
//
// FLAGS: the 'avih' flags passed to Open, a decimal number.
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
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PATH FRAMES FLAGS\n", argv[0]);
    return 2;
  }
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
  for (uint32_t n = 0; n < frames; ++n) {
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
    ::usleep(2000);
  }
  if (writer.Close(frames, frames * kill::kAudioBlockBytes /
                               kill::kAudioSampleSize) != 0) {
    return 1;
  }
  Report("closed\n");
  return 0;
}
