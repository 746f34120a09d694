// One measured run of the comparison: which writer, the chunks it writes,
// and where. The three writers put the same chunks, in the same order, into
// a file: the library through Sandrel::Write, the limit as the finished
// file's bytes through a user buffer, and libavformat's AVI muxer.
#pragma once

#include <cstdint>
#include <string>
#include <time.h>
#include <vector>

namespace sandrel::bench {

enum class Layout {
  OneStream, ///< every chunk is a video chunk of stream 0
  VideoAudio ///< chunks alternate: video of stream 0, audio of stream 1
};

struct Workload {
  uint32_t chunkBytes = 0;
  uint64_t chunks = 0;
  Layout layout = Layout::OneStream;
  std::string path;      ///< the file to write
  std::string reference; ///< the library's file of the same chunks (limit)
};

/// What a run measured from creating the file to closing it: the time
/// that passed and the processor time the process used.
struct RunResult {
  bool ok = false;
  std::string error;
  uint64_t nanoseconds = 0;
  uint64_t cpuNanoseconds = 0;
};

/// Both clocks of a run, started at construction.
class Stopwatch {
public:
  Stopwatch()
      : wall_(Read(CLOCK_MONOTONIC)), cpu_(Read(CLOCK_PROCESS_CPUTIME_ID)) {}
  void Stop(RunResult &run) const {
    run.nanoseconds = Read(CLOCK_MONOTONIC) - wall_;
    run.cpuNanoseconds = Read(CLOCK_PROCESS_CPUTIME_ID) - cpu_;
  }

private:
  static uint64_t Read(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<uint64_t>(now.tv_nsec);
  }
  uint64_t wall_;
  uint64_t cpu_;
};

/// The bytes every chunk carries: a little variety, the same for all
/// writers.
std::vector<uint8_t> Payload(uint32_t size);

/// Stream of chunk i.
inline int StreamOf(Layout layout, uint64_t i) {
  return layout == Layout::VideoAudio ? static_cast<int>(i & 1) : 0;
}

/// Video frames 25 per second; audio 48 kHz, 16-bit stereo (4-byte blocks).
inline constexpr uint32_t kFramesPerSecond = 25;
inline constexpr uint32_t kSampleRate = 48000;
inline constexpr uint32_t kBlockAlign = 4;
inline constexpr uint32_t kWidth = 1920;
inline constexpr uint32_t kHeight = 1080;

RunResult RunLibrary(const Workload &work);
RunResult RunLimit(const Workload &work);
RunResult RunRoutines(const Workload &work);
/// False when the program was built without libavformat.
bool HaveAvformat();
RunResult RunAvformat(const Workload &work);

} // namespace sandrel::bench
