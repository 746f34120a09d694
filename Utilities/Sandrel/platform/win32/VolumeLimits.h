// The largest file that the Windows volume holding a path accepts.
#pragma once

#include <cstdint>

#include "../HostServices.h"

namespace sandrel::host::win32 {

/// Largest file, in bytes, for a file-system name as GetVolumeInformationW
/// reports it (compared without regard to case):
///
/// | file system           | largest file                                  |
/// |-----------------------|-----------------------------------------------|
/// | FAT, FAT12, FAT16,    | 4 GiB - 1 (a 32-bit size field)               |
/// | FAT32                 |                                               |
/// | exFAT                 | 2^63 - 1 (the format allows 2^64 - 1, a file  |
/// |                       | pointer reaches 2^63 - 1)                     |
/// | NTFS                  | 16 TiB - 64 KiB (2^44 - 2^16, what every NTFS |
/// |                       | release accepts at every cluster size)        |
/// | ReFS                  | 35 PiB (35 * 2^50)                            |
/// | any other, or none    | 4 GiB - 1: a file system that is not known    |
/// |                       | gets the smallest limit of the table          |
uint64_t LargestFileOnFileSystem(const WideChar *fileSystemName);

/// Largest file for the volume that holds path (GetVolumePathNameW, then
/// GetVolumeInformationW on the volume's root). Returns 0, or a negative
/// status (HRESULT of the Windows error) when the volume cannot be asked;
/// size is set only on success.
int32_t QueryLargestFile(const PathChar *path, uint64_t &size);

} // namespace sandrel::host::win32
