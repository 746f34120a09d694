/*
 * Reads the system's tick count, milliseconds since start, as 64 bits, so no 49.7-day wrap.
 */
#include "../Clock.h"

#include <windows.h>

namespace sandrel::host {

uint64_t MonotonicMilliseconds() {
  return GetTickCount64();
}

} // namespace sandrel::host
