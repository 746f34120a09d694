// The synchronous sink over the file services in force: each operation is
// made at once with their calls (a seek where the file's position is not
// already the operation's offset, then the write), so services put in
// force see every call and every failure is reported by the operation
// that meets it. The writer takes it for any file whose services have no
// sink of their own (FileServices::SinkOf).
#pragma once

#include "../platform/HostServices.h"
#include "Sink.h"

namespace sandrel::output {

class ServicesSink final : public Sink {
public:
  /// A sink for file, a handle of the services in force, positioned at 0.
  explicit ServicesSink(host::Handle file) : file_(file) {}

  bool Write(uint64_t offset, const void *data, uint32_t count) override;
  bool Patch(uint64_t offset, const uint8_t (&header)[8]) override;
  bool Truncate(uint64_t end) override;
  host::Room Reserve(uint64_t end) override;
  void SkipRoom(uint64_t from, uint64_t to) override {
    if (reservedEnd_ >= from && reservedEnd_ < to) {
      reservedEnd_ = to;
    }
  }
  bool HandOver() override;
  bool Sync() override;
  bool Close() override;
  uint64_t Held() const override { return 0; }

private:
  bool MoveTo(uint64_t offset);

  host::Handle file_;
  uint64_t position_ = 0; ///< the file's position, when known
  bool positionKnown_ = true;
  /// The volume holds room for the file below this offset (Reserve).
  uint64_t reservedEnd_ = 0;
};

} // namespace sandrel::output
