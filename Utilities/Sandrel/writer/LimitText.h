// Words for the limit that bounds a file's size, for refusals and Status:
// the process's file size limit when that is what bounds it, else the
// largest file of the volume.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sandrel::writer {

/// "the process's file size limit (RLIMIT_FSIZE) of N bytes" or "the
/// largest file the volume takes, N bytes", for a file bounded at limit
/// bytes; into text, which is returned.
const char *DescribeFileLimit(uint64_t limit, char *text, size_t size);

} // namespace sandrel::writer
