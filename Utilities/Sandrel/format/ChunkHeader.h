// A chunk as the file holds it: an 8-byte header ("ckid, cksize", both
// little-endian), the data, and a pad byte behind data of odd length, so
// that every chunk begins at an even offset. A list (or RIFF) chunk's
// header carries its type behind the size.
#pragma once

#include <array>
#include <cstdint>

#include "ChunkIds.h"
#include "LittleEndian.h"

namespace sandrel::format {

/// size bytes of data with the pad byte that follows an odd count.
constexpr uint64_t PaddedSize(uint64_t size) {
  return size + (size & 1);
}

/// The bytes a chunk of size data bytes takes in the file: its header, its
/// data and its pad byte; the next chunk begins this far behind it.
constexpr uint64_t ChunkSpan(uint64_t size) {
  return kChunkHeaderBytes + PaddedSize(size);
}

/// Writes a chunk header at at; returns where the chunk's data begins.
inline uint8_t *PutChunkHeader(uint8_t *at, uint32_t id, uint32_t size) {
  Put32(at, id);
  Put32(at + 4, size);
  return at + kChunkHeaderBytes;
}

/// Writes a list header (id kList or kRiff) at at; returns where the
/// list's contents begin.
inline uint8_t *PutListHeader(uint8_t *at, uint32_t id, uint32_t size,
                              uint32_t type) {
  Put32(PutChunkHeader(at, id, size), type);
  return at + kListHeaderBytes;
}

/// A chunk header's bytes.
inline std::array<uint8_t, kChunkHeaderBytes> ChunkHeader(uint32_t id,
                                                          uint32_t size) {
  std::array<uint8_t, kChunkHeaderBytes> header;
  PutChunkHeader(header.data(), id, size);
  return header;
}

/// A list header's bytes.
inline std::array<uint8_t, kListHeaderBytes>
ListHeader(uint32_t id, uint32_t size, uint32_t type) {
  std::array<uint8_t, kListHeaderBytes> header;
  PutListHeader(header.data(), id, size, type);
  return header;
}

} // namespace sandrel::format
