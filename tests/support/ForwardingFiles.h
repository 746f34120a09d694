// A base for test layers over other file services: every operation passes
// on to the target unchanged, so a layer overrides only the operations it
// watches or changes, and an operation added to the services is forwarded
// here, once, for all of them.
#pragma once

#include "platform/HostServices.h"

namespace sandrel::test {

class ForwardingFiles : public host::FileServices {
public:
  explicit ForwardingFiles(host::FileServices &target) : target_(target) {}

  host::Handle CreateOutputFile(const host::PathChar *path, uint32_t access,
                                uint32_t shareMode, uint32_t disposition,
                                uint32_t attributes) override {
    return target_.CreateOutputFile(path, access, shareMode, disposition,
                                    attributes);
  }
  bool WriteBytes(host::Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override {
    return target_.WriteBytes(file, data, count, transferred);
  }
  bool CloseFile(host::Handle file) override { return target_.CloseFile(file); }
  bool TruncateFile(host::Handle file) override {
    return target_.TruncateFile(file);
  }
  host::Room ReserveRoom(host::Handle file, uint64_t offset,
                         uint64_t length) override {
    return target_.ReserveRoom(file, offset, length);
  }
  bool SyncFile(host::Handle file) override { return target_.SyncFile(file); }
  int32_t SeekFile64(host::Handle file, const int64_t *distance,
                     uint64_t *newPosition, uint32_t origin) override {
    return target_.SeekFile64(file, distance, newPosition, origin);
  }
  int32_t QueryMaxFileSize(const host::PathChar *path,
                           uint64_t &size) override {
    return target_.QueryMaxFileSize(path, size);
  }
  int MultiByteToWide(uint32_t codePage, uint32_t flags, const char *text,
                      int bytes, host::WideChar *out, int outUnits) override {
    return target_.MultiByteToWide(codePage, flags, text, bytes, out, outUnits);
  }
  int WideToMultiByte(uint32_t codePage, uint32_t flags,
                      const host::WideChar *text, int units, char *out,
                      int outBytes) override {
    return target_.WideToMultiByte(codePage, flags, text, units, out, outBytes);
  }

protected:
  host::FileServices &Target() const { return target_; }

private:
  host::FileServices &target_;
};

} // namespace sandrel::test
