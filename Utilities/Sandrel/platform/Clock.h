// The one clock of the library: time that never goes back, read cheaply
// (the system's coarse monotonic clock: CLOCK_MONOTONIC_COARSE on Linux,
// the performance counter on Windows; a few milliseconds fine, no system call
// where the platform keeps it in memory).
#pragma once

#include <cstdint>

namespace sandrel::host {

/// Nanoseconds of the coarse monotonic clock.
uint64_t MonotonicNanoseconds();

/// Nanoseconds of the fine monotonic clock (CLOCK_MONOTONIC, the
/// performance counter on Windows): for spans shorter than the coarse
/// clock's tick, which is a few milliseconds.
uint64_t FineMonotonicNanoseconds();

/// How far the coarse clock may lag behind the fine one.
constexpr uint64_t kCoarseClockTickNanoseconds = 10'000'000;

/// Milliseconds of the coarse clock.
inline uint64_t MonotonicMilliseconds() {
  return MonotonicNanoseconds() / 1'000'000u;
}

} // namespace sandrel::host
