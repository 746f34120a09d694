// The four forms of seek and the checked write on a handle of the file
// services in force, as the tests make them.
#pragma once

#include <cstdint>

#include "platform/HostServices.h"

namespace sandrel::riff {

/// Reads the current position. False on failure.
inline bool Tell(host::Handle file, uint64_t &position) {
  return host::Files().SeekFile64(file, nullptr, &position,
                                  host::kSeekFromCurrent) == 0;
}

/// Moves to an absolute position. False on failure.
inline bool SeekTo(host::Handle file, uint64_t position) {
  const auto distance = static_cast<int64_t>(position);
  return host::Files().SeekFile64(file, &distance, nullptr,
                                  host::kSeekFromStart) == 0;
}

/// Moves back to the file's start. False on failure.
inline bool Rewind(host::Handle file) {
  return host::Files().SeekFile64(file, nullptr, nullptr,
                                  host::kSeekFromStart) == 0;
}

/// Moves forward by count bytes from the current position. False on failure.
inline bool SkipForward(host::Handle file, uint64_t count) {
  const auto distance = static_cast<int64_t>(count);
  return host::Files().SeekFile64(file, &distance, nullptr,
                                  host::kSeekFromCurrent) == 0;
}

/// Writes count bytes; true only when all of them were transferred.
inline bool WriteAll(host::Handle file, const void *data, uint32_t count) {
  uint32_t transferred = 0;
  return host::Files().WriteBytes(file, data, count, &transferred) &&
         transferred == count;
}

} // namespace sandrel::riff
