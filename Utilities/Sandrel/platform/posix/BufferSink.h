// The sink of a POSIX file (output/Sink.h): a writer's operations on the
// file's write buffer itself, without the calls of the file services in
// between. The buffer turns positioned writes into copies and a header
// patch of a chunk still held into a copy over it. Failures are recorded in
// the calling thread's error record as the recording services record the
// same failures of their calls.
#pragma once

#include "../../output/Sink.h"
#include "WriteBuffer.h"

struct SandrelFile;

namespace sandrel::host::posix {

class BufferSink final : public output::Sink {
public:
  BufferSink(SandrelFile &file, WriteBuffer &buffer, int descriptor)
      : file_(file), buffer_(buffer), descriptor_(descriptor) {}

  bool Write(uint64_t offset, const void *data, uint32_t count) override;
  bool WriteChunk(uint64_t offset, const uint8_t (&header)[8], const void *data,
                  uint32_t count, bool writePad) override;
  bool Holds(uint64_t offset, uint32_t count) const override {
    return buffer_.WouldTakeChunk(offset, count);
  }
  bool WriteAhead(uint64_t offset, const void *data, uint32_t count) override;
  bool Patch(uint64_t offset, const uint8_t (&header)[8]) override;
  bool Truncate(uint64_t end) override;
  host::Room Reserve(uint64_t end) override;
  void SkipRoom(uint64_t from, uint64_t to) override {
    if (reservedEnd_ >= from && reservedEnd_ < to) {
      reservedEnd_ = to;
    }
  }
  /// The reservation works on the descriptor alone, not the buffer.
  bool ReservesAlongside() const override { return true; }
  bool HandOver() override;
  bool Sync() override;
  bool Close() override;
  uint64_t Held() const override { return buffer_.Pending(); }

private:
  SandrelFile &file_;
  WriteBuffer &buffer_;
  int descriptor_;
  /// Whether reserving costs the file system as much as writing a page
  /// (tmpfs): -1 until the first reservation asks.
  int costlyReservation_ = -1;
  /// The previous write read the buffer's clock, and ended where the next
  /// may continue it at once.
  bool clockRead_ = false;
  /// The volume holds room for the file below this offset (Reserve).
  uint64_t reservedEnd_ = 0;
};

} // namespace sandrel::host::posix
