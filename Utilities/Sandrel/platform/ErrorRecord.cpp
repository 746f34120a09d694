// The thread's error record and the exported functions that read it.
#include "ErrorRecord.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Sandrel.h"

namespace sandrel::errors {
namespace {

// Each thread has its own record, so a failure met on one thread reaches another only as a copy
// passed to Restore, as WriteBehindSink does with failure_.
thread_local SandrelError record{};

// Drops a UTF-8 sequence that a cut to the buffer's size left incomplete
// at the end of text.
void CutAtCharacter(char *text, size_t size) {
  const size_t length = std::strlen(text);
  // A text that does not fill the buffer was not cut by it. The test for zero keeps length - 1
  // from wrapping when size is 1.
  if (length < size - 1 || length == 0) {
    return;
  }
  size_t start = length - 1;
  // Steps back over continuation bytes (10xxxxxx) to the byte that begins the last sequence.
  while (start > 0 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const auto lead = static_cast<unsigned char>(text[start]);
  const size_t needed = lead >= 0xF0   ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 1;
  // With length 9 and a text ending in E2 82, start is 7 and 7 + 3 exceeds 9, so the text ends at
  // 7. A whole E2 82 AC starts at 6, and 6 + 3 fits.
  if (start + needed > length) {
    text[start] = '\0';
  }
}

// Appends text to the zero-terminated buffer of size bytes, as much of it
// as fits.
void Append(char *buffer, size_t size, const char *text) {
  const size_t used = std::strlen(buffer);
  // The buffer must already hold a terminated text shorter than size, or this subtraction wraps.
  const size_t room = size - 1 - used;
  const size_t length = std::min(std::strlen(text), room);
  std::memcpy(buffer + used, text, length);
  buffer[used + length] = '\0';
}

} // namespace

void Record(uint32_t operation, int32_t systemError, const char *reason,
            const char *attempt, ...) {
  // The system's error stays as the failed call left it, for a layer above
  // that records the same failure in its own words.
  const int32_t saved = SystemError();
  record.operation = operation;
  record.systemError = systemError;
  if (reason != nullptr) {
    std::snprintf(record.reason, sizeof record.reason, "%s", reason);
  } else {
    SystemErrorText(systemError, record.reason, sizeof record.reason);
  }
  CutAtCharacter(record.reason, sizeof record.reason);
  char what[sizeof record.message];
  va_list arguments;
  va_start(arguments, attempt);
  std::vsnprintf(what, sizeof what, attempt, arguments);
  va_end(arguments);
  record.message[0] = '\0';
  Append(record.message, sizeof record.message, what);
  Append(record.message, sizeof record.message, ": ");
  Append(record.message, sizeof record.message, record.reason);
  CutAtCharacter(record.message, sizeof record.message);
  SetSystemError(saved);
}

void Restore(const SandrelError &taken) {
  record = taken;
}

// The reference follows the calling thread's record as it changes; a caller that needs the details
// later copies them, as WriteBehindSink::Fail does.
const SandrelError &Current() {
  return record;
}

} // namespace sandrel::errors

SandrelError SandrelLastError(void) {
  return sandrel::errors::record;
}

void SandrelClearError(void) {
  sandrel::errors::record = SandrelError{};
}

// Every result is a string literal, so the caller frees nothing, and an unlisted code still gets a
// text.
const char *SandrelErrorText(int32_t code) {
  switch (code) {
  case 0:
    return "0: success";
  case AVIERR_MEMORY:
    return "AVIERR_MEMORY: memory for a buffer of the writer could not be had";
  case AVIERR_BADPARAM:
    return "AVIERR_BADPARAM: a bad argument (a null pointer, a stream number "
           "out of range, a seventeenth stream) or a call on a writer that "
           "is not open";
  case AVIERR_FILEREAD:
    return "AVIERR_FILEREAD: the file's position could not be read";
  case AVIERR_FILEWRITE:
    return "AVIERR_FILEWRITE: the file could not be written, moved in or "
           "closed, or the writer refused to go on (headers that do not fit, "
           "the segment limit, a chunk too large, Close without data)";
  case AVIERR_FILEOPEN:
    return "AVIERR_FILEOPEN: the file could not be created or prepared";
  case SANDREL_ERR_QUEUE_FULL:
    return "SANDREL_ERR_QUEUE_FULL: the write-behind queue had no room for "
           "the chunk, which was not taken; the recording goes on";
  case MMIOERR_CANNOTWRITE:
    return "MMIOERR_CANNOTWRITE: a chunk routine could not write";
  case MMIOERR_CANNOTSEEK:
    return "MMIOERR_CANNOTSEEK: a chunk routine could not move the position";
  default:
    return "an unknown result code";
  }
}
