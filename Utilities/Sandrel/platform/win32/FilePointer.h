// The 64-bit seek and tell of the file services, on SetFilePointerEx.
#pragma once

#include "../HostServices.h"

namespace sandrel::host::win32 {

/// Moves the file pointer by *distance (0 when null) from origin
/// (kSeekFromStart or kSeekFromCurrent) and stores the new absolute
/// position in *newPosition when given. This serves the four forms the
/// library uses: tell (no distance, from the current position), seek to a
/// position (from the start), rewind (no distance, from the start) and
/// skip forward (from the current position). Returns 0 on success, else a
/// negative status (HRESULT of the Windows error); another origin fails.
int32_t SeekFile64(Handle file, const int64_t *distance, uint64_t *newPosition,
                   uint32_t origin);

} // namespace sandrel::host::win32
