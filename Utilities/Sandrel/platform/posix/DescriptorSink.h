// Writes at absolute offsets of a file descriptor (pwrite and pwritev), the
// sink behind a file's write buffer.
#pragma once

#include "WriteBuffer.h"

namespace sandrel::host::posix {

class DescriptorSink final : public WriteSink {
public:
  explicit DescriptorSink(int descriptor) : descriptor_(descriptor) {}
  bool WriteAt(uint64_t offset, std::span<const WritePiece> pieces,
               uint64_t *written) override;

private:
  int descriptor_;
};

} // namespace sandrel::host::posix
