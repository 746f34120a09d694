// Sandrel::Open with a UTF-8 path (POSIX): the path becomes the UTF-16
// form that the writer and its file services take, which the POSIX file
// layer turns back into the same UTF-8 bytes.
#include <new>
#include <string>

#include "../platform/ErrorRecord.h"
#include "../platform/posix/Utf16.h"
#include "WriterState.h"

int32_t Sandrel::Open(const char *path, const MainAVIHeader *header) {
  if (path == nullptr) {
    return Open(static_cast<const SandrelPathChar *>(nullptr), header);
  }
  std::u16string wide;
  try {
    if (!sandrel::host::posix::Utf8ToUtf16(path, wide)) {
      sandrel::errors::Record(SANDREL_OP_BAD_ARGUMENT, 0,
                              "the path is not UTF-8",
                              "cannot create the file");
      return AVIERR_FILEOPEN;
    }
  } catch (const std::bad_alloc &) {
    return AVIERR_FILEOPEN;
  }
  return Open(wide.c_str(), header);
}
