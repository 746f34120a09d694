// The largest file that a POSIX file system accepts.
#pragma once

#include <cstdint>

namespace sandrel::host::posix {

/// Largest file size in bytes for a file system type (the f_type magic of
/// statfs) with the given block size:
///
/// | file system            | f_type      | largest file                   |
/// |------------------------|-------------|--------------------------------|
/// | FAT (msdos, vfat)      | 0x00004D44  | 4 GiB - 1                      |
/// | ext2, ext3, ext4       | 0x0000EF53  | (2^32 - 1) blocks of the block |
/// |                        |             | size (16 TiB - 4 KiB at 4 KiB) |
/// | NTFS (ntfs3, ntfs-3g)  | 0x7366746E, | 16 TiB - 64 KiB                |
/// |                        | 0x5346544E  |                                |
/// | exFAT, XFS, Btrfs, ZFS,| ...         | 2^63 - 1 (the largest offset)  |
/// | tmpfs, NFS, any other  |             |                                |
uint64_t LargestFileOnFileSystem(uint64_t fileSystemType, uint64_t blockSize);

/// The smaller of size and the process's file size limit (RLIMIT_FSIZE).
uint64_t BoundByProcessLimit(uint64_t size);

/// Largest file for the file system that holds the UTF-8 path, bounded by
/// the process's limit. Returns a negative status when the file system
/// cannot be asked.
int32_t QueryLargestFile(const char *path, uint64_t &size);

} // namespace sandrel::host::posix
