// sandrel_latency: how long Write holds a capture host's thread, written
// synchronously and with write-behind, on a disk that stalls now and then.
//
// The paced host: one video and one audio chunk per frame at a fixed frame
// rate, each frame's writes started at its time; the disk stops taking
// writes for a while at regular times (StallShim.c, preloaded into the
// child that records). Reported per mode: per-Write p50, p99, p99.9 and
// maximum, frame periods overrun, the calling thread's CPU time per chunk,
// the child's peak memory and the time Close takes.
//
// The unpaced host (--unpaced): chunks of each size written as fast as they
// go, without stalls: the calling thread's time per chunk and throughput.
//
// Every run is a child process of its own (its peak memory is its own).
#include <Sandrel.h>
#include <SandrelStreams.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Filled by main in parent and child alike. The parent passes on what a child needs through
// CommonArgs, and the stall times through the environment; rounds, sizes and unpaced steer only
// the parent.
struct Settings {
  uint32_t fps = 60;
  double seconds = 8;
  uint32_t videoBytes = 200000;
  // One frame's share of the sound at the default rate: 48000 / 60 = 800 blocks of 4 bytes (16-bit
  // stereo).
  uint32_t audioBytes = 3200;
  uint32_t stallMs = 500;
  uint32_t stallEveryMs = 2000;
  uint64_t queueMiB = 64;
  std::string dir = "/tmp";
  bool unpaced = false;
  std::vector<uint32_t> sizes = {64, 1024, 16384, 262144};
  uint64_t unpacedBytes = uint64_t{256} << 20;
  int rounds = 3;
};

// Counts only the calling thread, so work done on any other thread does not show up in the
// caller's cost.
uint64_t ThreadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<uint64_t>(now.tv_nsec);
}

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Expects values already in ascending order and picks one of them by rank, rounding down, without
// interpolation. With 960 values, p = 0.99 gives 0.99 * 959 = 949.41, so index 949. An empty list
// gives 0.
uint64_t Percentile(std::vector<uint64_t> sorted, double p) {
  if (sorted.empty()) {
    return 0;
  }
  const auto at =
      static_cast<size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[at];
}

// Sets the queue size before Open, and only for write-behind; the synchronous mode leaves the
// options untouched. The stream numbers for later Write calls come back through video and audio.
// False means that some step failed, and the caller prints SandrelLastError for the details.
bool OpenWriter(Sandrel &writer, const std::string &path, bool behind,
                uint64_t queueMiB, uint32_t frames, int32_t &video,
                int32_t &audio) {
  if (behind) {
    SandrelOptions options{};
    options.structSize = sizeof options;
    options.writeBehindBytes = queueMiB << 20;
    if (writer.SetOptions(&options) != 0) {
      return false;
    }
  }
  const sandrel::FrameRate rate{60, 1};
  const MainAVIHeader main = sandrel::MakeMainHeader(frames, rate);
  const sandrel::VideoStream stream = sandrel::MakeVideoStream(
      sandrel::MakeFourCC("MJPG"), 1920, 1080, 24, rate);
  const sandrel::AudioStream sound = sandrel::MakePcmAudioStream(48000, 2, 16);
  return writer.Open(path.c_str(), &main) == 0 &&
         writer.AddStream(&video, &stream.header, &stream.format,
                          sizeof stream.format) == 0 &&
         writer.AddStream(&audio, &sound.header, &sound.format,
                          sizeof sound.format) == 0;
}

// One paced recording; prints its figures as one line of key=value.
int PacedChild(const Settings &settings, bool behind) {
  // The process id keeps the files of different children apart in a shared directory.
  const std::string path =
      settings.dir + "/sandrel_latency_" + std::to_string(getpid()) + ".avi";
  const auto frames = static_cast<uint32_t>(settings.seconds * settings.fps);
  Sandrel writer;
  int32_t video = -1, audio = -1;
  if (!OpenWriter(writer, path, behind, settings.queueMiB, frames, video,
                  audio)) {
    std::fprintf(stderr, "open: %s\n", SandrelLastError().message);
    return 1;
  }
  std::vector<uint8_t> picture(settings.videoBytes, 0x5A);
  std::vector<uint8_t> sound(settings.audioBytes, 0x11);
  std::vector<uint64_t> latencies;
  // Room for both writes of every frame up front, so that recording a latency never reallocates in
  // the middle of the paced loop.
  latencies.reserve(2 * size_t{frames});
  uint64_t cpu = 0;
  uint32_t overrun = 0;
  const auto period = std::chrono::nanoseconds(1'000'000'000 / settings.fps);
  const Clock::time_point start = Clock::now();
  for (uint32_t n = 0; n < frames; ++n) {
    // Each deadline is counted from start, not from the previous frame, so a late frame does not
    // push back the ones after it. When the time has already passed, the call returns at once and
    // the host catches up without a pause.
    std::this_thread::sleep_until(start + n * period);
    for (int which = 0; which < 2; ++which) {
      // The CPU clock is read outside the two wall-clock readings, so the cost of reading it does
      // not add to the measured latency.
      const uint64_t cpuBefore = ThreadCpuNanoseconds();
      const Clock::time_point before = Clock::now();
      const int32_t result =
          which == 0
              ? writer.Write(video, picture.data(), settings.videoBytes,
                             sandrel::kCompressedVideoChunk, sandrel::kKeyFrame)
              : writer.Write(audio, sound.data(), settings.audioBytes,
                             sandrel::kAudioChunk, sandrel::kKeyFrame);
      const Clock::time_point after = Clock::now();
      cpu += ThreadCpuNanoseconds() - cpuBefore;
      if (result != 0) {
        std::fprintf(stderr, "write: %s\n", SandrelLastError().message);
        return 1;
      }
      latencies.push_back(static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(after - before)
              .count()));
    }
    // Compares with the start of the next frame. At 60 fps a period is 16666666 ns, so a single
    // 500 ms hold can make about 30 frames late; each frame finished during the backlog counts as
    // well, not just the one that was held.
    if (Clock::now() > start + (n + 1) * period) {
      ++overrun;
    }
  }
  // Taken while the writer is still open, so the queue peak and chunk counts describe the
  // recording itself, before Close.
  SandrelStatus status{};
  writer.Status(&status);
  // Timed apart from the writes: with write-behind, Close waits for what is still queued, and that
  // wait must not hide in the per-Write figures.
  const Clock::time_point closing = Clock::now();
  const int32_t closed = writer.Close(frames, frames * 800);
  const double closeMs =
      std::chrono::duration<double, std::milli>(Clock::now() - closing).count();
  // Removed before the result is checked, so a failed Close leaves no recording behind either.
  std::remove(path.c_str());
  if (closed != 0) {
    std::fprintf(stderr, "close: %s\n", SandrelLastError().message);
    return 1;
  }
  // Percentile needs ascending order, and latencies.back() is the maximum only after this sort.
  std::sort(latencies.begin(), latencies.end());
  // The keys are the contract with Parent, which looks them up through Field; renaming one here
  // turns its column into -1. Latencies and cpu are in nanoseconds, cpu being the mean per Write,
  // close in milliseconds, peak and queued in MiB.
  std::printf("p50=%" PRIu64 " p99=%" PRIu64 " p999=%" PRIu64 " max=%" PRIu64
              " overrun=%u frames=%u cpu=%.0f peak=%.1f close=%.1f "
              "queued=%.1f chunks=%u\n",
              Percentile(latencies, 0.5), Percentile(latencies, 0.99),
              Percentile(latencies, 0.999), latencies.back(), overrun, frames,
              static_cast<double>(cpu) / static_cast<double>(latencies.size()),
              PeakMiB(), closeMs,
              static_cast<double>(status.peakBytesQueued) / (1 << 20),
              status.chunks[0] + status.chunks[1]);
  return 0;
}

// Chunks of one size as fast as they go, no stalls.
int UnpacedChild(const Settings &settings, bool behind, uint32_t size) {
  const std::string path =
      settings.dir + "/sandrel_latency_" + std::to_string(getpid()) + ".avi";
  // The cap bounds the runs with tiny chunks: 256 MiB of 64-byte chunks would be 4194304, cut to
  // 4000000, while 262144-byte chunks give 1024. Size is never 0 here, because main comes this way
  // only for a nonzero --unpaced-size.
  const uint64_t chunks =
      std::min<uint64_t>(settings.unpacedBytes / size, 4'000'000);
  Sandrel writer;
  int32_t video = -1, audio = -1;
  const Clock::time_point opening = Clock::now();
  if (!OpenWriter(writer, path, behind, settings.queueMiB, 0, video, audio)) {
    std::fprintf(stderr, "open: %s\n", SandrelLastError().message);
    return 1;
  }
  const double openMs =
      std::chrono::duration<double, std::milli>(Clock::now() - opening)
          .count();
  std::vector<uint8_t> data(size, 0x42);
  const uint64_t cpuBefore = ThreadCpuNanoseconds();
  const Clock::time_point start = Clock::now();
  for (uint64_t i = 0; i < chunks; ++i) {
    if (writer.Write(video, data.data(), size, sandrel::kCompressedVideoChunk,
                     sandrel::kKeyFrame) != 0) {
      std::fprintf(stderr, "write: %s\n", SandrelLastError().message);
      return 1;
    }
  }
  // The per-chunk CPU and wall times end here, before Close, and so show only what the caller pays
  // in Write. The throughput runs on to the end of Close; otherwise write-behind would be credited
  // with bytes still waiting in its queue.
  const Clock::time_point written = Clock::now();
  const uint64_t cpu = ThreadCpuNanoseconds() - cpuBefore;
  const int32_t closed = writer.Close(static_cast<uint32_t>(chunks), 0);
  const Clock::time_point end = Clock::now();
  std::remove(path.c_str());
  if (closed != 0) {
    std::fprintf(stderr, "close: %s\n", SandrelLastError().message);
    return 1;
  }
  const double writeNs =
      std::chrono::duration<double, std::nano>(written - start).count();
  const double allSeconds = std::chrono::duration<double>(end - start).count();
  std::printf("cpu=%.1f wall=%.1f gbps=%.3f peak=%.1f open=%.3f\n",
              static_cast<double>(cpu) / static_cast<double>(chunks),
              writeNs / static_cast<double>(chunks),
              static_cast<double>(chunks) * size / allSeconds / 1e9, PeakMiB(),
              openMs);
  return 0;
}

// Runs this program as a child with the arguments and environment given,
// and returns what it printed.
std::string RunChild(const char *self, const std::vector<std::string> &args,
                     bool stalls, const Settings &settings) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    // Only standard output goes into the pipe; the child's error messages still reach the parent's
    // standard error.
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    // Set after the fork, so the parent and the children without stalls keep a clean environment.
    // The preload takes effect when execv loads the program anew.
    if (stalls) {
      setenv("LD_PRELOAD", SANDREL_STALL_SHIM, 1);
      setenv("SANDREL_STALL_MS", std::to_string(settings.stallMs).c_str(), 1);
      setenv("SANDREL_STALL_EVERY_MS",
             std::to_string(settings.stallEveryMs).c_str(), 1);
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(self));
    for (const std::string &arg : args) {
      argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(self, argv.data());
    // Reached only when execv fails. _exit skips the stdio flush, which would otherwise write
    // table text still buffered from the parent a second time, here into the pipe.
    _exit(127);
  }
  // The parent must drop its own write end, or read would never see the end of the output and the
  // loop below would hang.
  close(pipeEnds[1]);
  std::string out;
  char buffer[512];
  ssize_t got = 0;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<size_t>(got));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // An empty string stands for every kind of failure, be it a signal, a nonzero exit or a failed
  // execv, and callers test for just that. Output printed before a failure is dropped.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

// Finds a number in a child's key=value line. The space in front of both key and line makes only
// whole keys match, the first one included: "p99" in "p50=1200 p99=9000" gives 9000. A missing key
// gives -1.
double Field(const std::string &line, const char *key) {
  const std::string name = std::string(" ") + key + "=";
  const std::string padded = " " + line;
  const size_t at = padded.find(name);
  return at == std::string::npos
             ? -1
             : std::strtod(padded.c_str() + at + name.size(), nullptr);
}

// The flags must be ones main parses, in the same units: bytes go out as MiB here and are shifted
// back there. The stall times are absent because RunChild hands them over in the environment.
std::vector<std::string> CommonArgs(const Settings &s) {
  return {"--fps",         std::to_string(s.fps),
          "--seconds",     std::to_string(s.seconds),
          "--video-bytes", std::to_string(s.videoBytes),
          "--audio-bytes", std::to_string(s.audioBytes),
          "--queue-mib",   std::to_string(s.queueMiB),
          "--dir",         s.dir,
          "--unpaced-mib", std::to_string(s.unpacedBytes >> 20)};
}

// Switches to milliseconds from 1e6 ns on: 2500 gives "2.5 µs", 1500000 gives "1.5 ms".
std::string Micro(double ns) {
  char text[32];
  if (ns >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f ms", ns / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f µs", ns / 1e3);
  }
  return text;
}

int Parent(const char *self, const Settings &settings) {
  const char *modes[] = {"synchronous", "write-behind"};
  if (!settings.unpaced) {
    std::printf("Paced host: %u fps, %u + %u bytes per frame, %.0f s; the "
                "disk stalls %u ms every %u ms; queue %" PRIu64 " MiB\n\n",
                settings.fps, settings.videoBytes, settings.audioBytes,
                settings.seconds, settings.stallMs, settings.stallEveryMs,
                settings.queueMiB);
    std::printf("| mode | round | p50 | p99 | p99.9 | max | frame periods "
                "overrun | caller CPU per chunk | peak MiB | queue peak MiB | "
                "Close | chunks |\n|---|---|---|---|---|---|---|---|---|---|---"
                "|---|\n");
    for (int round = 1; round <= settings.rounds; ++round) {
      // Both modes run within each round, so a slow change in the machine's load falls on both and
      // not on one alone. Index 0 is synchronous in modes as well as in the --child argument.
      for (int m = 0; m < 2; ++m) {
        std::vector<std::string> args = CommonArgs(settings);
        args.push_back("--child");
        args.push_back(m == 0 ? "sync" : "behind");
        // A stall length of 0 leaves the shim out altogether.
        const std::string line =
            RunChild(self, args, settings.stallMs != 0, settings);
        // A failed child costs one table row; the remaining runs go on and the exit status stays
        // 0.
        if (line.empty()) {
          std::printf("| %s | %d | failed |\n", modes[m], round);
          continue;
        }
        std::printf("| %s | %d | %s | %s | %s | %s | %.0f of %.0f | %.0f ns | "
                    "%.1f | %.1f | %.1f ms | %.0f |\n",
                    modes[m], round, Micro(Field(line, "p50")).c_str(),
                    Micro(Field(line, "p99")).c_str(),
                    Micro(Field(line, "p999")).c_str(),
                    Micro(Field(line, "max")).c_str(), Field(line, "overrun"),
                    Field(line, "frames"), Field(line, "cpu"),
                    Field(line, "peak"), Field(line, "queued"),
                    Field(line, "close"), Field(line, "chunks"));
        // Shows each row as soon as its run ends, and empties the buffer before the next fork
        // copies it.
        std::fflush(stdout);
      }
    }
    return 0;
  }
  std::printf("Unpaced host, no stalls: %" PRIu64 " MiB or 4e6 chunks per "
              "run, one stream; queue %" PRIu64 " MiB\n\n",
              settings.unpacedBytes >> 20, settings.queueMiB);
  std::printf(
      "| chunk | round | synchronous CPU per chunk | write-behind CPU "
      "per chunk | ratio | synchronous wall per chunk | write-behind "
      "wall per chunk | synchronous GB/s | write-behind GB/s | peak MiB "
      "(sync / behind) | Open (sync / behind) |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const uint32_t size : settings.sizes) {
    for (int round = 1; round <= settings.rounds; ++round) {
      std::string lines[2];
      for (int m = 0; m < 2; ++m) {
        std::vector<std::string> args = CommonArgs(settings);
        args.insert(args.end(), {"--child", m == 0 ? "sync" : "behind",
                                 "--unpaced-size", std::to_string(size)});
        lines[m] = RunChild(self, args, false, settings);
      }
      // The row compares the two modes, so it needs both results.
      if (lines[0].empty() || lines[1].empty()) {
        std::printf("| %u | %d | failed |\n", size, round);
        continue;
      }
      // The ratio is write-behind CPU over synchronous CPU: below 1, the caller spends less time
      // per chunk with the queue.
      std::printf("| %u B | %d | %.1f ns | %.1f ns | %.2f | %.1f ns | %.1f ns "
                  "| %.2f | %.2f | %.0f / %.0f | %.2f / %.2f ms |\n",
                  size, round, Field(lines[0], "cpu"), Field(lines[1], "cpu"),
                  Field(lines[1], "cpu") / Field(lines[0], "cpu"),
                  Field(lines[0], "wall"), Field(lines[1], "wall"),
                  Field(lines[0], "gbps"), Field(lines[1], "gbps"),
                  Field(lines[0], "peak"), Field(lines[1], "peak"),
                  Field(lines[0], "open"), Field(lines[1], "open"));
      std::fflush(stdout);
    }
  }
  return 0;
}

// Reads a comma-separated list: "64,1024" gives 64 and 1024, and a trailing comma adds nothing.
// Any other character ends the list after the number before it, so "64;128" gives just 64.
std::vector<uint32_t> ParseSizes(const char *text) {
  std::vector<uint32_t> sizes;
  for (const char *at = text; *at != '\0';) {
    char *end = nullptr;
    sizes.push_back(static_cast<uint32_t>(std::strtoul(at, &end, 10)));
    at = *end == ',' ? end + 1 : end;
    // Without a comma the position no longer moves on, and the loop would repeat forever.
    if (end == at && *end != ',') {
      break;
    }
  }
  return sizes;
}

} // namespace

int main(int argc, char **argv) {
  Settings settings;
  // Read before the arguments, so --dir overrides it.
  if (const char *tmp = std::getenv("TMPDIR")) {
    settings.dir = tmp;
  }
  std::string child;
  uint32_t unpacedSize = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : "";
    // Takes the value and steps over it, so the loop does not read it as the next flag. A flag at
    // the very end gets an empty string, which the numeric options turn into 0.
    auto take = [&] {
      ++i;
      return value;
    };
    if (arg == "--fps") {
      settings.fps = static_cast<uint32_t>(std::atoi(take()));
    } else if (arg == "--seconds") {
      settings.seconds = std::atof(take());
    } else if (arg == "--video-bytes") {
      settings.videoBytes = static_cast<uint32_t>(std::atoi(take()));
    } else if (arg == "--audio-bytes") {
      settings.audioBytes = static_cast<uint32_t>(std::atoi(take()));
    } else if (arg == "--stall-ms") {
      settings.stallMs = static_cast<uint32_t>(std::atoi(take()));
    } else if (arg == "--stall-every-ms") {
      settings.stallEveryMs = static_cast<uint32_t>(std::atoi(take()));
    } else if (arg == "--queue-mib") {
      settings.queueMiB = std::strtoull(take(), nullptr, 10);
    } else if (arg == "--dir") {
      settings.dir = take();
    } else if (arg == "--rounds") {
      settings.rounds = std::atoi(take());
    } else if (arg == "--unpaced") {
      settings.unpaced = true;
    } else if (arg == "--sizes") {
      settings.sizes = ParseSizes(take());
    } else if (arg == "--unpaced-mib") {
      settings.unpacedBytes = std::strtoull(take(), nullptr, 10) << 20;
    } else if (arg == "--unpaced-size") {
      unpacedSize = static_cast<uint32_t>(std::atoi(take()));
    } else if (arg == "--child") {
      child = take();
    } else {
      std::fprintf(stderr,
                   "usage: %s [--fps N] [--seconds S] [--video-bytes B] "
                   "[--audio-bytes B] [--stall-ms MS] [--stall-every-ms MS] "
                   "[--queue-mib M] [--dir DIR] [--rounds N] [--unpaced "
                   "[--sizes 64,1024,...] [--unpaced-mib M]]\n",
                   argv[0]);
      return 2;
    }
  }
  // --child and --unpaced-size are the parent's private arguments, left out of the usage text. A
  // nonzero size picks the unpaced run, and any mode other than "behind" means synchronous.
  if (!child.empty()) {
    const bool behind = child == "behind";
    return unpacedSize != 0 ? UnpacedChild(settings, behind, unpacedSize)
                            : PacedChild(settings, behind);
  }
  return Parent(argv[0], settings);
}
