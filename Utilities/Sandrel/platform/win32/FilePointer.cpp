/*
 * Moves or reads a handle's file pointer through one call, turning its failure into a negative
 * status.
 */
#include "FilePointer.h"

#include "LastError.h"

namespace sandrel::host::win32 {

int32_t SeekFile64(Handle file, const int64_t *distance, uint64_t *newPosition,
                   uint32_t origin) {
  if (file == INVALID_HANDLE_VALUE || file == nullptr ||
      (origin != kSeekFromStart && origin != kSeekFromCurrent)) {
    return static_cast<int32_t>(E_INVALIDARG);
  }
  LARGE_INTEGER move;
  move.QuadPart = distance != nullptr ? *distance : 0;
  LARGE_INTEGER position;
  position.QuadPart = 0;
  // The check above let only two origins through, so anything but the start is the current
  // position.
  const DWORD method = origin == kSeekFromStart ? FILE_BEGIN : FILE_CURRENT;
  // *newPosition is stored only after success; a failed seek leaves it untouched.
  if (SetFilePointerEx(file, move, newPosition != nullptr ? &position : nullptr,
                       method) == FALSE) {
    return LastErrorStatus();
  }
  if (newPosition != nullptr) {
    *newPosition = static_cast<uint64_t>(position.QuadPart);
  }
  return 0;
}

} // namespace sandrel::host::win32
