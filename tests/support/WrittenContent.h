// What a sequence of writer calls put into a file, as far as the calls
// reported success, and the check that a finished file holds exactly that.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/ByteSource.h"

namespace sandrel::test {

struct WrittenContent {
  struct Chunk {
    uint32_t id;
    uint32_t size;
  };
  /// Per stream, the chunks whose Write returned 0, in order.
  std::vector<std::vector<Chunk>> streams;
  /// The markers the writer held when Close was called.
  size_t markers = 0;

  void AddStream() { streams.emplace_back(); }
  /// Records a chunk of stream written under twoCC ("xx" below 0x2000, as
  /// the writer names it); an empty "wb" chunk is not written at all.
  void AddChunk(int32_t stream, uint16_t twoCC, uint32_t size);
};

/// Checks the file with the structure checker: well formed, with exactly
/// the streams declared, each holding exactly its recorded chunks in order
/// with their ids and sizes, every data chunk covered by the indexes the
/// file has, and the markers.
::testing::AssertionResult HoldsExactly(const ByteSource &file,
                                        const WrittenContent &content);

} // namespace sandrel::test
