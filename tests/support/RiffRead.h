// Reading chunk headers and values back from a produced file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ByteSource.h"
#include "support/TestFiles.h"

namespace sandrel::test {

struct ChunkHeader {
  std::string id;
  uint32_t size = 0;
  std::string type; // form or list type, for "RIFF" and "LIST"
};

// Returns an empty vector when the range cannot be read in full, never a partial one; the readers
// below test for that.
inline std::vector<uint8_t> ReadBytes(const ByteSource &source, uint64_t offset,
                                      size_t length) {
  std::vector<uint8_t> bytes(length);
  if (!source.Read(offset, bytes.data(), length)) {
    bytes.clear();
  }
  return bytes;
}

// An unreadable value gives 0, just like a stored zero.
inline uint32_t ReadU32(const ByteSource &source, uint64_t offset) {
  const auto bytes = ReadBytes(source, offset, 4);
  return bytes.empty() ? 0 : U32(bytes, 0);
}

inline ChunkHeader ReadChunkHeader(const ByteSource &source, uint64_t offset) {
  const auto bytes = ReadBytes(source, offset, 8);
  if (bytes.size() < 8) {
    return {};
  }
  ChunkHeader header{Tag(bytes, 0), U32(bytes, 4), ""};
  if (header.id == "RIFF" || header.id == "LIST") {
    // Read apart from the first 8 bytes, so a list header cut off before its type still yields its
    // id and size, with an empty type.
    const auto type = ReadBytes(source, offset + 8, 4);
    header.type = type.empty() ? "" : Tag(type, 0);
  }
  return header;
}

} // namespace sandrel::test
