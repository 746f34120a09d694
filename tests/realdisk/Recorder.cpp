// A small recording through the shared library and the platform's own file
// layer, run as a child process by the real-disk tests.
//
//   sandrel_realdisk_recorder OUTPUT REPORT             a short interleaved
//                                                       recording
//   sandrel_realdisk_recorder OUTPUT REPORT LIMIT       64 MiB frames until
//                                                       writes fail, under a
//                                                       file size limit
//
// REPORT receives one line per call: "stream <kind>", "write <stream>
// <two-character code> <size> <result>", "marker <time> <chapter>",
// "close <result>".
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Sandrel.h"
#include "SandrelStreams.h"

namespace {

std::u16string HostPath(const char *path) {
  std::u16string wide;
  for (const char *c = path; *c != 0; ++c) {
    wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
  }
  return wide;
}

constexpr uint16_t kDc = 'd' | 'c' << 8;
constexpr uint16_t kWb = 'w' | 'b' << 8;

struct Recording {
  Sandrel writer;
  std::FILE *report;

  void AddStream(const char *kind, const AVIStreamHeader &header,
                 const void *format, int32_t length) {
    writer.AddStream(nullptr, &header, format, length);
    std::fprintf(report, "stream %s\n", kind);
  }
  int32_t Write(int32_t stream, const void *data, uint32_t size, uint16_t code,
                uint32_t flags) {
    const int32_t result = writer.Write(stream, data, size, code, flags);
    std::fprintf(report, "write %d %04x %u %d\n", stream, code, size, result);
    return result;
  }
  void Marker(int64_t time, const char *chapter) {
    writer.AddMarker(time, 0, chapter, nullptr, nullptr, nullptr);
    std::fprintf(report, "marker %lld %s\n", static_cast<long long>(time),
                 chapter);
  }
};

} // namespace

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s OUTPUT REPORT [LIMIT]\n", argv[0]);
    return 2;
  }
  const bool limited = argc == 4;
  if (limited) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = std::strtoull(argv[3], nullptr, 10);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      std::perror("setrlimit");
      return 2;
    }
  }
  Recording recording;
  recording.report = std::fopen(argv[2], "w");
  if (recording.report == nullptr) {
    std::perror(argv[2]);
    return 2;
  }
  std::setvbuf(recording.report, nullptr, _IOLBF, 0);
  MainAVIHeader main{};
  main.dwMicroSecPerFrame = 40000;
  main.dwFlags = limited ? 0 : AVIF_ISINTERLEAVED;
  main.dwTotalFrames = 100;
  const std::u16string path = HostPath(argv[1]);
  const int32_t opened = recording.writer.Open(path.c_str(), &main);
  std::fprintf(recording.report, "open %d\n", opened);
  if (opened != 0) {
    return 1;
  }
  const sandrel::VideoStream video =
      sandrel::MakeVideoStream(sandrel::MakeFourCC("MJPG"), 64, 48, 24, {25, 1});
  recording.AddStream("video", video.header, &video.format,
                      sizeof video.format);
  const sandrel::AudioStream audio = sandrel::MakePcmAudioStream(48000, 2, 16);
  recording.AddStream("audio", audio.header, &audio.format,
                      sizeof audio.format);
  recording.Marker(0, "start");

  uint32_t frames = 0;
  if (limited) {
    // Zero pages that are never touched: 64 MiB frames cost no memory.
    constexpr uint32_t kFrame = 64u << 20;
    void *block =
        mmap(nullptr, kFrame, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      std::perror("mmap");
      return 2;
    }
    int failures = 0;
    for (int k = 0; k < 60 && failures < 3; ++k) {
      if (recording.Write(0, block, kFrame, kDc, AVIIF_KEYFRAME) != 0) {
        ++failures;
      } else {
        ++frames;
      }
    }
  } else {
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<uint8_t>(i * 7);
    }
    for (uint32_t k = 0; k < 40; ++k) {
      // Every fifth frame is large enough to bypass the write buffer.
      const uint32_t size = k % 5 == 0 ? 70000 + 5000 * k : 2000 + 37 * k;
      recording.Write(0, data.data(), size, kDc,
                      k % 10 == 0 ? AVIIF_KEYFRAME : 0);
      recording.Write(1, data.data() + 7, 1920, kWb, AVIIF_KEYFRAME);
      if (k == 20) {
        recording.Marker(20, "middle");
      }
      ++frames;
    }
  }
  const int32_t closed = recording.writer.Close(frames, frames * 1920 / 4);
  std::fprintf(recording.report, "close %d\n", closed);
  std::fclose(recording.report);
  return 0;
}
