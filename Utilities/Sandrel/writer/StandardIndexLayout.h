// The standard index chunk ('##ix', an index of chunks) as the writer lays
// it out behind a segment's data: a 32-byte header, one 8-byte entry per
// data chunk of the stream, and a fixed zero filler. Shared by the segment
// close and by the repair that finishes a segment the writer never closed,
// so that both write the same bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "WriterState.h"

namespace sandrel::writer {

inline constexpr uint32_t kStandardIndexHeaderBytes = 32;
inline constexpr uint32_t kStandardIndexEntryBytes = 8;
inline constexpr uint32_t kStandardIndexFillerBytes = 16360;
/// Bit 31 of an entry's size: the chunk is not a key frame.
inline constexpr uint32_t kNotKeyFrame = 0x80000000u;

/// The whole chunk, header included, for entries entries (may exceed 32
/// bits for absurd counts, which callers refuse).
constexpr uint64_t StandardIndexChunkBytes(uint64_t entries) {
  return kStandardIndexEntryBytes * entries + kStandardIndexHeaderBytes +
         kStandardIndexFillerBytes;
}

/// Whether a data chunk id belongs to stream: every chunk of a stream, under
/// whatever two-character code, goes into the stream's standard indexes.
constexpr bool IsChunkOfStream(uint32_t chunkId, uint32_t stream) {
  return StreamOfChunkId(chunkId) == static_cast<int>(stream);
}

/// The 32-byte header of stream's chunk with entries entries, naming
/// chunkId, offsets counted from base.
inline void PutStandardIndexHeader(uint8_t *at, uint32_t stream,
                                   uint32_t entries, uint32_t chunkId,
                                   uint64_t base) {
  const uint32_t id = StandardIndexChunkId(stream);
  const auto size = static_cast<uint32_t>(StandardIndexChunkBytes(entries) - 8);
  const uint16_t longsPerEntry = 2;
  std::memset(at, 0, kStandardIndexHeaderBytes);
  std::memcpy(at + 0, &id, 4);
  std::memcpy(at + 4, &size, 4);
  std::memcpy(at + 8, &longsPerEntry, 2);
  at[10] = 0;                        // bIndexSubType
  at[11] = 1;                        // bIndexType: AVI_INDEX_OF_CHUNKS
  std::memcpy(at + 12, &entries, 4); // nEntriesInUse
  std::memcpy(at + 16, &chunkId, 4);
  std::memcpy(at + 20, &base, 8); // qwBaseOffset
}

/// One entry: where the chunk's data lies from the base (its header's
/// offset + 8) and its size, bit 31 set unless flags hold AVIIF_KEYFRAME.
inline void PutStandardIndexEntry(uint8_t *at, uint32_t headerFromBase,
                                  uint32_t size, uint32_t flags) {
  const uint32_t dataFromBase = headerFromBase + 8;
  const uint32_t plain = size & ~kNotKeyFrame;
  const uint32_t marked =
      (flags & AVIIF_KEYFRAME) != 0 ? plain : plain | kNotKeyFrame;
  std::memcpy(at, &dataFromBase, 4);
  std::memcpy(at + 4, &marked, 4);
}

} // namespace sandrel::writer
