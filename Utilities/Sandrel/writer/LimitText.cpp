/*
 * Puts the bound on a file's size into words for messages, naming the process's limit when that
 * lies less than one block above the bound.
 */
#include "LimitText.h"

#include <cinttypes>
#include <cstdio>

#include "../platform/ProcessLimits.h"
#include "SegmentLimits.h"

namespace sandrel::writer {

const char *DescribeFileLimit(uint64_t limit, char *text, size_t size) {
  // The writer keeps the limit rounded down to whole blocks.
  const uint64_t process = host::ProcessFileSizeLimit();
  // UINT64_MAX is excluded first, which also keeps an unlimited process out of the comparison.
  if (process != UINT64_MAX && process < limit + kFileBlockBytes) {
    std::snprintf(text, size,
                  "the process's file size limit (RLIMIT_FSIZE) of %" PRIu64
                  " bytes",
                  process);
  } else {
    std::snprintf(text, size,
                  "the largest file the volume takes, %" PRIu64 " bytes",
                  limit);
  }
  return text;
}

} // namespace sandrel::writer
