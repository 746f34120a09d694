// Markers while recording, and the header room they and late streams get:
// what a marker before every fifth Write costs a recording of small chunks,
// what AddMarker costs beside a Write of a small chunk, and what the unused
// header room of a recording that announces no length takes on disk.
//
//   sandrel_markers [--dir DIR] [--rounds N] [--writes N]
//
// Files go to DIR (TMPDIR or /tmp by default) and are removed after each
// run. Times are medians over the rounds, of the processor time the
// process took (user and system: the machine may be shared).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "Sandrel.h"
#include "SandrelStreams.h"

namespace {

// Processor time of the process, in seconds.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

constexpr uint16_t kDc = 0x6364; // "dc"

struct Settings {
  std::string dir;
  int rounds = 5;
  uint32_t writes = 200000;
};

std::u16string Utf16(const std::string &text) {
  return {text.begin(), text.end()};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A writer with one video stream on path; announces frames frames.
bool OpenRecording(Sandrel &writer, const std::string &path, uint32_t frames) {
  MainAVIHeader main{};
  main.dwMicroSecPerFrame = 40000;
  main.dwTotalFrames = frames;
  // Compressed video: chunks of any size.
  const sandrel::VideoStream video = sandrel::MakeVideoStream(
      sandrel::MakeFourCC("MJPG"), 16, 16, 24, {25, 1});
  const std::u16string name = Utf16(path);
  return writer.Open(reinterpret_cast<const SandrelPathChar *>(name.c_str()),
                     &main) == 0 &&
         writer.AddStream(nullptr, &video.header, &video.format,
                          sizeof video.format) == 0;
}

// Seconds for the writes of chunkBytes each, with a marker before every
// markerEvery-th Write (0: none), from the first Write to Close.
double RecordingSeconds(const Settings &settings, uint32_t chunkBytes,
                        uint32_t markerEvery, uint32_t *markersKept) {
  const std::string path = settings.dir + "/sandrel-markers-bench.avi";
  Sandrel writer;
  // Room for every marker of the run, with or without markers: both runs
  // have the same header region.
  SandrelOptions options{};
  options.structSize = sizeof options;
  options.markerRoomBytes = 64u * (settings.writes / 5 + 1);
  writer.SetOptions(&options);
  if (!OpenRecording(writer, path, 0)) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  const std::vector<uint8_t> chunk(chunkBytes, 0x5A);
  char text[32];
  const double start = CpuSeconds();
  for (uint32_t i = 0; i < settings.writes; ++i) {
    if (markerEvery != 0 && i % markerEvery == 0) {
      std::snprintf(text, sizeof text, "event %u", i / markerEvery);
      writer.AddMarker(i, 0, text, nullptr, nullptr, nullptr);
    }
    if (writer.Write(0, chunk.data(), chunkBytes, kDc, AVIIF_KEYFRAME) != 0) {
      std::fprintf(stderr, "Write failed\n");
      std::exit(1);
    }
  }
  SandrelStatus status{};
  writer.Status(&status);
  *markersKept = status.markersKept;
  if (writer.Close(settings.writes, 0) != 0) {
    std::fprintf(stderr, "Close failed\n");
    std::exit(1);
  }
  const double seconds = CpuSeconds() - start;
  ::unlink(path.c_str());
  return seconds;
}

// Nanoseconds per AddMarker and per Write of a 64-byte chunk, each timed
// over count calls in a row on a recording under way.
void CallCosts(const Settings &settings, uint32_t count, double *marker,
               double *write) {
  const std::string path = settings.dir + "/sandrel-markers-calls.avi";
  Sandrel writer;
  SandrelOptions options{};
  options.structSize = sizeof options;
  options.markerRoomBytes = 64u << 20; // room for every marker timed
  writer.SetOptions(&options);
  if (!OpenRecording(writer, path, 0)) {
    std::exit(1);
  }
  const std::vector<uint8_t> chunk(64, 0x5A);
  writer.Write(0, chunk.data(), 64, kDc, AVIIF_KEYFRAME);
  double start = CpuSeconds();
  for (uint32_t i = 0; i < count; ++i) {
    writer.Write(0, chunk.data(), 64, kDc, 0);
  }
  *write = (CpuSeconds() - start) * 1e9 / count;
  start = CpuSeconds();
  for (uint32_t i = 0; i < count; ++i) {
    writer.AddMarker(i, 0, "event 12", nullptr, nullptr, nullptr);
  }
  *marker = (CpuSeconds() - start) * 1e9 / count;
  SandrelStatus status{};
  writer.Status(&status);
  if (status.markersKept != count) {
    std::fprintf(stderr, "only %u markers kept\n", status.markersKept);
  }
  writer.Close(count + 1, 0);
  ::unlink(path.c_str());
}

// Size and disk use of a recording that announces no length, 100 frames of
// 768 bytes: while it records (after the last Write) and once finished.
void SparseFigures(const Settings &settings) {
  const std::string path = settings.dir + "/sandrel-markers-sparse.avi";
  Sandrel writer;
  if (!OpenRecording(writer, path, 0xFFFFFFFFu)) {
    std::exit(1);
  }
  const std::vector<uint8_t> frame(768, 0x11);
  for (int i = 0; i < 100; ++i) {
    writer.Write(0, frame.data(), 768, kDc, AVIIF_KEYFRAME);
  }
  struct stat info {};
  ::stat(path.c_str(), &info);
  std::printf("dwTotalFrames 0xFFFFFFFF, 100 frames of 768 B, recording:  "
              "size %.2f MB, on disk %.2f MiB\n",
              static_cast<double>(info.st_size) / 1e6,
              static_cast<double>(info.st_blocks) * 512 / (1 << 20));
  writer.Close(100, 0);
  ::stat(path.c_str(), &info);
  std::printf("dwTotalFrames 0xFFFFFFFF, 100 frames of 768 B, finished:   "
              "size %.2f MB, on disk %.2f MiB\n",
              static_cast<double>(info.st_size) / 1e6,
              static_cast<double>(info.st_blocks) * 512 / (1 << 20));
  ::unlink(path.c_str());
}

} // namespace

int main(int argc, char **argv) {
  Settings settings;
  const char *tmp = std::getenv("TMPDIR");
  settings.dir = tmp != nullptr ? tmp : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) {
      settings.dir = argv[i + 1];
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      settings.rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--writes") == 0) {
      settings.writes = static_cast<uint32_t>(std::atol(argv[i + 1]));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--dir DIR] [--rounds N] [--writes N]\n",
                   argv[0]);
      return 2;
    }
  }
  std::printf("%u writes a run, %d rounds, files in %s\n", settings.writes,
              settings.rounds, settings.dir.c_str());
  std::vector<uint32_t> sizes = {64u, 1024u, 16384u};
  if (const char *only = std::getenv("SANDREL_MARKERS_CHUNK")) {
    sizes = {static_cast<uint32_t>(std::atol(only))};
  }
  for (const uint32_t bytes : sizes) {
    std::vector<double> plain, marked;
    uint32_t kept = 0;
    for (int round = 0; round < settings.rounds; ++round) {
      plain.push_back(RecordingSeconds(settings, bytes, 0, &kept));
      marked.push_back(RecordingSeconds(settings, bytes, 5, &kept));
    }
    const double a = Median(plain);
    const double b = Median(marked);
    std::printf("chunks of %5u B: without markers %.3f s (%.0f ns a Write), "
                "a marker before every fifth Write %.3f s (%u markers kept): "
                "%.2f times\n",
                bytes, a, a * 1e9 / settings.writes, b, kept, b / a);
  }
  std::vector<double> markers, writes;
  for (int round = 0; round < settings.rounds; ++round) {
    double marker = 0, write = 0;
    CallCosts(settings, 100000, &marker, &write);
    markers.push_back(marker);
    writes.push_back(write);
  }
  std::printf("AddMarker(\"event 12\") %.0f ns, Write of 64 B %.0f ns\n",
              Median(markers), Median(writes));
  SparseFigures(settings);
  return 0;
}
