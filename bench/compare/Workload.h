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
  /// threadOnly: processor time of the calling thread, not the process.
  explicit Stopwatch(bool threadOnly = false)
      : cpuClock_(threadOnly ? CLOCK_THREAD_CPUTIME_ID
                             : CLOCK_PROCESS_CPUTIME_ID),
        wall_(Read(CLOCK_MONOTONIC)), cpu_(Read(cpuClock_)) {}
  void Stop(RunResult &run) const {
    run.nanoseconds = Read(CLOCK_MONOTONIC) - wall_;
    run.cpuNanoseconds = Read(cpuClock_) - cpu_;
  }

private:
  clockid_t cpuClock_;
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

/// Set (to a queue size in MiB) in the environment of the runs whose
/// library writes behind: its run then reports the caller's time, from
/// creating the file to the return of the last Write, and the calling
/// thread's processor time over it; Close, which waits for the queue, is
/// left out.
inline constexpr const char *kWriteBehindVariable = "SANDREL_COMPARE_BEHIND";

RunResult RunLibrary(const Workload &work);
RunResult RunLimit(const Workload &work);
RunResult RunRoutines(const Workload &work);
/// False when the program was built without libavformat.
bool HaveAvformat();
RunResult RunAvformat(const Workload &work);

} // namespace sandrel::bench
