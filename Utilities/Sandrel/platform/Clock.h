// A clock for the writer's timing: milliseconds that never go back.
#pragma once

#include <cstdint>

namespace sandrel::host {

/// Milliseconds of the system's monotonic clock (CLOCK_MONOTONIC_COARSE on
/// Linux, GetTickCount64 on Windows): a few milliseconds fine, no system
/// call where the platform keeps it in memory.
uint64_t MonotonicMilliseconds();

} // namespace sandrel::host
