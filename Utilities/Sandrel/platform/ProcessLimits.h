// The process's own limit on the size of the files it writes, so that a
// refusal can name it when it, not the volume, bounds a file.
#pragma once

#include <cstdint>

namespace sandrel::host {

/// The process's file size limit in bytes (RLIMIT_FSIZE, `ulimit -f`);
/// UINT64_MAX where there is none (always on Windows).
uint64_t ProcessFileSizeLimit();

} // namespace sandrel::host
