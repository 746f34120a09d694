// The one clock of the library: time that never goes back, read cheaply
// (the system's coarse monotonic clock: CLOCK_MONOTONIC_COARSE on Linux,
// the performance counter on Windows; a few milliseconds fine, no system call
// where the platform keeps it in memory).
#pragma once

#include <cstdint>

namespace sandrel::host {

/// Nanoseconds of the coarse monotonic clock.
uint64_t MonotonicNanoseconds();

/// Milliseconds of the same clock.
inline uint64_t MonotonicMilliseconds() {
  return MonotonicNanoseconds() / 1'000'000u;
}

} // namespace sandrel::host
