/*
 * Reads the system's monotonic clock as whole nanoseconds, which suits measuring intervals but not
 * telling the date.
 */
#include "../Clock.h"

#include <time.h>

namespace sandrel::host {

uint64_t MonotonicNanoseconds() {
#if defined(CLOCK_MONOTONIC_COARSE)
  // Cheaper to read than the fine clock, but it advances by kernel ticks, so close readings can be
  // equal.
  constexpr clockid_t kClock = CLOCK_MONOTONIC_COARSE;
#else
  constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
  timespec now{};
  clock_gettime(kClock, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<uint64_t>(now.tv_nsec);
}

uint64_t FineMonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<uint64_t>(now.tv_nsec);
}

} // namespace sandrel::host
