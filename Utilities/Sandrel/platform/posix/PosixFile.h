// The file object behind a handle of the POSIX layer: the descriptor and
// the write buffer in front of it, which also keeps the file's position,
// and the sink through which a writer reaches the buffer.
#pragma once

#include <cstddef>

#include "BufferSink.h"
#include "DescriptorSink.h"
#include "WriteBuffer.h"

struct SandrelFile {
  /// Bytes a file holds back before they go to the descriptor.
  static constexpr size_t kBufferBytes = size_t{1} << 20;
  /// Writes from this size on go straight to the descriptor.
  static constexpr size_t kStraightWriteBytes = size_t{64} << 10;

  explicit SandrelFile(int openDescriptor)
      : descriptor(openDescriptor), sink(openDescriptor),
        buffer(sink, kBufferBytes, kStraightWriteBytes),
        writerSink(*this, buffer, openDescriptor) {}

  int descriptor;
  sandrel::host::posix::DescriptorSink sink;
  sandrel::host::posix::WriteBuffer buffer;
  /// What a writer writes through (FileServices::SinkOf).
  sandrel::host::posix::BufferSink writerSink;
};
