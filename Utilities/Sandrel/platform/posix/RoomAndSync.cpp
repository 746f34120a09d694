#include "RoomAndSync.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

namespace sandrel::host::posix {

Room ReserveRoom(int descriptor, uint64_t offset, uint64_t length) {
  if (length == 0) {
    return Room::kReserved;
  }
  if (offset > INT64_MAX || length > INT64_MAX - offset) {
    errno = EFBIG;
    return Room::kRefused;
  }
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  int result = 0;
  do {
    result = fallocate(descriptor, FALLOC_FL_KEEP_SIZE,
                       static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    return Room::kReserved;
  }
  // File systems that cannot allocate ahead say so in one of these ways.
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
    return Room::kUnsupported;
  }
  return Room::kRefused;
#else
  // posix_fallocate would change the file's size (and, where the file
  // system cannot allocate, write zeros in its place): nothing is reserved.
  static_cast<void>(descriptor);
  errno = EOPNOTSUPP;
  return Room::kUnsupported;
#endif
}

bool ReservationCostsAPage(int descriptor) {
#if defined(__linux__)
  constexpr decltype(statfs::f_type) kTmpfsMagic = 0x01021994;
  struct statfs info {};
  return fstatfs(descriptor, &info) == 0 && info.f_type == kTmpfsMagic;
#else
  static_cast<void>(descriptor);
  return false;
#endif
}

uint64_t FreeBytes(int descriptor) {
#if defined(__linux__)
  struct statfs info {};
  if (fstatfs(descriptor, &info) != 0) {
    return 0;
  }
  return static_cast<uint64_t>(info.f_bavail) *
         static_cast<uint64_t>(info.f_bsize);
#else
  static_cast<void>(descriptor);
  return 0;
#endif
}

bool SyncData(int descriptor) {
  int result = 0;
  do {
#if defined(__APPLE__)
    result = fsync(descriptor);
#else
    result = fdatasync(descriptor);
#endif
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

} // namespace sandrel::host::posix
