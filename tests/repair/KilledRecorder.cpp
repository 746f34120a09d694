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
  AVIStreamHeader videoHeader{};
  videoHeader.fccType = Fcc("vids");
  videoHeader.fccHandler = Fcc("DIB ");
  videoHeader.dwScale = 1;
  videoHeader.dwRate = video.fps;
  BITMAPINFOHEADER bitmap{};
  bitmap.biSize = sizeof bitmap;
  bitmap.biWidth = video.width;
  bitmap.biHeight = video.height;
  bitmap.biPlanes = 1;
  bitmap.biBitCount = 24;
  bitmap.biSizeImage = static_cast<uint32_t>(interop::VideoFrameBytes(video));
  AVIStreamHeader audioHeader{};
  audioHeader.fccType = Fcc("auds");
  audioHeader.dwScale = 1;
  audioHeader.dwRate = 48000;
  audioHeader.dwSampleSize = kill::kAudioSampleSize;
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = 1;
  pcm.nChannels = 2;
  pcm.nSamplesPerSec = 48000;
  pcm.nBlockAlign = 4;
  pcm.nAvgBytesPerSec = 192000;
  pcm.wBitsPerSample = 16;
  if (writer.AddStream(nullptr, &videoHeader, &bitmap, sizeof bitmap) != 0 ||
      writer.AddStream(nullptr, &audioHeader, &pcm, sizeof pcm) != 0) {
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
