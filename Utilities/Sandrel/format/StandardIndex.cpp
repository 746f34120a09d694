/*
 * Builds, recognizes and converts the header and the entries of a standard index chunk. A header
 * from WritersStandardIndexHeader passes IsWritersStandardIndex as long as its size fits 32 bits,
 * since both take that size from StandardIndexChunkBytes. The decoders check nothing but the
 * length; judging the values read is left to the two Is functions.
 */
#include "StandardIndex.h"

#include "LittleEndian.h"

namespace sandrel::format {

StandardIndexHeader WritersStandardIndexHeader(uint32_t stream,
                                               uint32_t entries,
                                               uint32_t chunkId,
                                               uint64_t base) {
  StandardIndexHeader header;
  header.id = StandardIndexChunkId(stream);
  // 10 entries give 8 * 10 + 32 + 16360 = 16472 bytes, so size becomes 16464. The filler is
  // counted although the header does not mention it.
  header.size = static_cast<uint32_t>(StandardIndexChunkBytes(entries) -
                                      kChunkHeaderBytes);
  header.entriesInUse = entries;
  header.chunkId = chunkId;
  header.baseOffset = base;
  return header;
}

bool IsIndexOfChunks(const StandardIndexHeader &header) {
  return header.longsPerEntry == kStandardIndexLongsPerEntry &&
         header.subType == 0 && header.type == kIndexOfChunks;
}

bool IsWritersStandardIndex(const StandardIndexHeader &header) {
  return IsIndexOfChunks(header) && StreamOfChunkId(header.id) >= 0 &&
         HasIndexCode(header.id) &&
         uint64_t{header.size} + kChunkHeaderBytes ==
             StandardIndexChunkBytes(header.entriesInUse);
}

bool EncodeStandardIndexHeader(const StandardIndexHeader &header,
                               std::span<uint8_t> out) {
  if (out.size() < kStandardIndexHeaderBytes) {
    return false;
  }
  uint8_t *at = out.data();
  Put32(at + 0, header.id);
  Put32(at + 4, header.size);
  Put16(at + 8, header.longsPerEntry);
  at[10] = header.subType;
  at[11] = header.type;
  Put32(at + 12, header.entriesInUse);
  Put32(at + 16, header.chunkId);
  Put64(at + 20, header.baseOffset);
  Put32(at + 28, 0); // dwReserved3
  return true;
}

// The reserved bytes 28 to 31 are skipped, so a header decoded and encoded again gets zeros there.
bool DecodeStandardIndexHeader(std::span<const uint8_t> bytes,
                               StandardIndexHeader &header) {
  if (bytes.size() < kStandardIndexHeaderBytes) {
    return false;
  }
  const uint8_t *at = bytes.data();
  header.id = Get32(at + 0);
  header.size = Get32(at + 4);
  header.longsPerEntry = Get16(at + 8);
  header.subType = at[10];
  header.type = at[11];
  header.entriesInUse = Get32(at + 12);
  header.chunkId = Get32(at + 16);
  header.baseOffset = Get64(at + 20);
  return true;
}

bool EncodeStandardIndexEntry(const StandardIndexEntry &entry,
                              std::span<uint8_t> out) {
  if (out.size() < kStandardIndexEntryBytes) {
    return false;
  }
  // The size goes out raw, with bit 31 still in it; DataSize() and IsKeyFrame() take it apart
  // after decoding.
  Put32(out.data(), entry.offset);
  Put32(out.data() + 4, entry.size);
  return true;
}

bool DecodeStandardIndexEntry(std::span<const uint8_t> bytes,
                              StandardIndexEntry &entry) {
  if (bytes.size() < kStandardIndexEntryBytes) {
    return false;
  }
  entry.offset = Get32(bytes.data());
  entry.size = Get32(bytes.data() + 4);
  return true;
}

} // namespace sandrel::format
