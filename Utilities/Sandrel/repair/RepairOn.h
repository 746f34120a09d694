// The repair on the files of a given file system: SandrelRepairFile runs it
// on the operating system's, the tests on files in memory.
#pragma once

#include <cstdint>

#include "SandrelRepair.h"
#include "../platform/FileSystem.h"

namespace sandrel::repair {

/// SandrelRepairFileWithProgress with its files opened, created and
/// removed through files.
int32_t RepairOn(platform::FileSystem &files, const char *pathUtf8,
                 const char *outputPathUtf8, SandrelRepairReport *report,
                 SandrelRepairProgress progress, void *context);

} // namespace sandrel::repair
