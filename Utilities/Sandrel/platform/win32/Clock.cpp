#include "../Clock.h"

#include <windows.h>

namespace sandrel::host {

uint64_t MonotonicNanoseconds() {
  // The performance counter: read from user memory on current systems.
  static const uint64_t frequency = [] {
    LARGE_INTEGER value{};
    QueryPerformanceFrequency(&value);
    return static_cast<uint64_t>(value.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const auto ticks = static_cast<uint64_t>(now.QuadPart);
  return ticks / frequency * 1'000'000'000u +
         ticks % frequency * 1'000'000'000u / frequency;
}

uint64_t FineMonotonicNanoseconds() {
  // The performance counter is fine already.
  return MonotonicNanoseconds();
}

} // namespace sandrel::host
