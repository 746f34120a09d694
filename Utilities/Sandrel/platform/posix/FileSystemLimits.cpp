/*
 * Works out the largest file a path can take: the file system's type and block size give a
 * ceiling, which the process's own limit can only lower. ProcessFileSizeLimit uses the same
 * bounding step with UINT64_MAX as the ceiling, so that value comes back when no limit is set.
 */
#include "FileSystemLimits.h"
#include "../ProcessLimits.h"

#include <sys/resource.h>
#include <sys/statfs.h>

namespace sandrel::host::posix {
namespace {

constexpr uint64_t kLargestOffset = 0x7FFFFFFFFFFFFFFFull;

constexpr uint64_t kFatMagic = 0x4D44;
constexpr uint64_t kExtMagic = 0xEF53;
constexpr uint64_t kNtfs3Magic = 0x7366746E;
constexpr uint64_t kNtfsMagic = 0x5346544E;

} // namespace

uint64_t LargestFileOnFileSystem(uint64_t fileSystemType, uint64_t blockSize) {
  switch (fileSystemType) {
  case kFatMagic:
    return 0xFFFFFFFFull;
  case kExtMagic: {
    const uint64_t block = blockSize == 0 ? 4096 : blockSize;
    const uint64_t blocks = 0xFFFFFFFFull;
    // Dividing first keeps the product from wrapping. Blocks of 4096 bytes give 4294967295 * 4096
    // = 17592186040320.
    return block > kLargestOffset / blocks ? kLargestOffset : blocks * block;
  }
  case kNtfs3Magic:
  case kNtfsMagic:
    return (1ull << 44) - (1ull << 16);
  default:
    return kLargestOffset;
  }
}

uint64_t BoundByProcessLimit(uint64_t size) {
  struct rlimit limit {};
  // If the limit cannot be read, the size passes through unchanged.
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<uint64_t>(limit.rlim_cur) < size) {
    return static_cast<uint64_t>(limit.rlim_cur);
  }
  return size;
}

int32_t QueryLargestFile(const char *path, uint64_t &size) {
  struct statfs info {};
  // On failure size is left untouched.
  if (statfs(path, &info) != 0) {
    return -1;
  }
  size = BoundByProcessLimit(LargestFileOnFileSystem(
      static_cast<uint64_t>(info.f_type), static_cast<uint64_t>(info.f_bsize)));
  return 0;
}

} // namespace sandrel::host::posix

namespace sandrel::host {

uint64_t ProcessFileSizeLimit() {
  return posix::BoundByProcessLimit(UINT64_MAX);
}

} // namespace sandrel::host
