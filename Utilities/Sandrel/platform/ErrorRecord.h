// The calling thread's error record (SandrelErrors.h) as the library fills
// it: one call where a failure arises.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FileSystem.h"
#include "SandrelErrors.h"

namespace sandrel::errors {

/// Records a failure: the operation (SANDREL_OP_*), the system's error
/// code (0 when the library refused by itself), the reason in words (null:
/// the system's text for systemError) and what was attempted, printf-style
/// ("cannot create %s"); the message is what was attempted, ": ", reason.
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
void Record(uint32_t operation, int32_t systemError, const char *reason,
            const char *attempt, ...);

/// Records a refusal of the writer's own (no system error): "attempt:
/// reason"; returns code, so that a refusing return is one call.
inline int32_t Refuse(int32_t code, uint32_t operation, const char *attempt,
                      const char *reason) {
  Record(operation, 0, reason, "%s", attempt);
  return code;
}

/// Records a write of count bytes at offset that the file refused, with
/// the system's error as it stands; failedBefore: the file had lost bytes
/// already (its error is in the record since then). Returns false, for the
/// write's result.
bool WriteRefused(uint32_t count, uint64_t offset, bool failedBefore);
/// Records a seek by distance (from the current position or the start)
/// that the file refused. Returns false.
bool SeekRefused(int64_t distance, bool fromCurrent);

/// Records a truncation that the file refused, with the system's error as
/// it stands. Returns false.
bool TruncateRefused();
/// Records a close that failed, with the system's error as it stands; a
/// close that fails without one reports bytes lost before, which the record
/// already explains when it holds a system error. Returns false.
bool CloseRefused();
/// Records a sync that failed, with the system's error as it stands.
/// Returns false.
bool SyncRefused();

/// Records a create of path that the file system refused, with the
/// system's error as it stands. Returns false.
bool CreateRefused(const platform::FilePath &path);
/// Records a query of the largest file on the volume of path that failed,
/// with the system's error as it stands. Returns status.
int32_t LargestFileRefused(const platform::FilePath &path, int32_t status);

/// Puts a record taken on another thread into the calling thread's.
void Restore(const SandrelError &taken);

/// The calling thread's record as it stands.
const SandrelError &Current();

/// The system's last error of the calling thread (errno, GetLastError),
/// and a way to clear it before a call whose failure is to be explained.
int32_t SystemError();
void ClearSystemError();
void SetSystemError(int32_t code);
/// The system's words for an error code, UTF-8, into text (size bytes,
/// zero-terminated).
void SystemErrorText(int32_t code, char *text, size_t size);

} // namespace sandrel::errors
