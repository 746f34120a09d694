// The platform's file services on Windows: the Windows file calls, the
// volume's largest file and the Windows code page conversions.
#include "../HostServices.h"
#include "FileCalls.h"
#include "FilePointer.h"
#include "TextConversion.h"
#include "VolumeLimits.h"

namespace sandrel::host {
namespace {

// The class forwards these portable constants unconverted, so a value that differed from the
// Windows one would change the access, sharing or disposition asked for; the build stops instead.
static_assert(kAccessReadWrite == (GENERIC_READ | GENERIC_WRITE) &&
                  kShareRead == FILE_SHARE_READ &&
                  kCreateAlways == CREATE_ALWAYS &&
                  kAttributeNormal == FILE_ATTRIBUTE_NORMAL,
              "CreateOutputFile takes the Windows values");
// SeekFile64 hands origin on as it is, so both numberings must agree.
static_assert(kSeekFromStart == FILE_BEGIN && kSeekFromCurrent == FILE_CURRENT,
              "the seek origins are the Windows ones");

// Holds no state: each method passes its arguments on to a free function in win32. Where the names
// match, the win32:: qualifier is needed, because an unqualified call would find the member itself
// and recurse without end.
class Win32FileServices final : public FileServices {
public:
  Handle CreateOutputFile(const PathChar *path, uint32_t access,
                          uint32_t shareMode, uint32_t disposition,
                          uint32_t attributes) override {
    return win32::CreateOutputFile(path, access, shareMode, disposition,
                                   attributes);
  }

  bool WriteBytes(Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override {
    return win32::WriteBytes(file, data, count, transferred);
  }

  bool CloseFile(Handle file) override { return win32::CloseFile(file); }

  bool TruncateFile(Handle file) override { return win32::TruncateFile(file); }

  Room ReserveRoom(Handle file, uint64_t offset, uint64_t length) override {
    return win32::ReserveRoom(file, offset, length);
  }

  bool SyncFile(Handle file) override { return win32::SyncFile(file); }

  int32_t SeekFile64(Handle file, const int64_t *distance,
                     uint64_t *newPosition, uint32_t origin) override {
    return win32::SeekFile64(file, distance, newPosition, origin);
  }

  // The result is a status, not the size: read size only after 0. A FAT32 volume gives 4294967295,
  // and so does a file system the table does not know.
  int32_t QueryMaxFileSize(const PathChar *path, uint64_t &size) override {
    return win32::QueryLargestFile(path, size);
  }

  int MultiByteToWide(uint32_t codePage, uint32_t flags, const char *text,
                      int bytes, WideChar *out, int outUnits) override {
    return win32::MultiByteToWide(codePage, flags, text, bytes, out, outUnits);
  }

  int WideToMultiByte(uint32_t codePage, uint32_t flags, const WideChar *text,
                      int units, char *out, int outBytes) override {
    return win32::WideToMultiByte(codePage, flags, text, units, out, outBytes);
  }
};

} // namespace

// The instance is built on the first call, by one thread even when several arrive together.
// Callers share it and must not delete it.
FileServices &PlatformFiles() {
  static Win32FileServices services;
  return services;
}

} // namespace sandrel::host
