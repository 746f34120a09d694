// Room reserved ahead on the volume and data synced to the device, on a
// POSIX file descriptor.
#pragma once

#include <cstdint>

#include "../HostServices.h"

namespace sandrel::host::posix {

/// Allocates the blocks of [offset, offset + length) without changing the
/// file's size: fallocate with FALLOC_FL_KEEP_SIZE on Linux. Elsewhere, and
/// on file systems without it, kUnsupported (errno then says why).
Room ReserveRoom(int descriptor, uint64_t offset, uint64_t length);

/// Free space above which the room of a file system whose reservations
/// cost a page each (ReservationCostsAPage) is taken as held without them.
inline constexpr uint64_t kAmpleFreeBytes = uint64_t{256} << 20;

/// True on tmpfs, where a reservation allocates every page of its range,
/// which costs about as much as writing it.
bool ReservationCostsAPage(int descriptor);

/// The bytes the volume holding the file still gives an unprivileged
/// writer (fstatfs); 0 when it cannot tell.
uint64_t FreeBytes(int descriptor);

/// fdatasync (fsync where there is none): the file's data and what it
/// takes to read it back reach the device. False on failure (errno).
bool SyncData(int descriptor);

} // namespace sandrel::host::posix
