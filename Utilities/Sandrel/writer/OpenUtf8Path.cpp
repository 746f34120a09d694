// Sandrel::Open with a UTF-8 path: the path becomes the platform's path
// form (UTF-16), which the writer and its file services take.
#include <new>
#include <string>

#include "../platform/ErrorRecord.h"
#include "../platform/Utf8Path.h"
#include "WriterState.h"

int32_t Sandrel::Open(const char *path, const MainAVIHeader *header) {
  if (path == nullptr) {
    return Open(static_cast<const SandrelPathChar *>(nullptr), header);
  }
  std::basic_string<SandrelPathChar> converted;
  try {
    if (!sandrel::host::Utf8ToPath(path, converted)) {
      sandrel::errors::Record(SANDREL_OP_BAD_ARGUMENT, 0,
                              "the path is not UTF-8",
                              "cannot create the file");
      return AVIERR_FILEOPEN;
    }
  } catch (const std::bad_alloc &) {
    sandrel::errors::Record(SANDREL_OP_ALLOCATION, 0, "out of memory",
                            "cannot convert the path");
    return AVIERR_FILEOPEN;
  }
  return Open(converted.c_str(), header);
}
