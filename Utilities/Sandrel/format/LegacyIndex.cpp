/*
 * Converts the 'idx1' chunk header and its entries between records and little-endian file bytes,
 * checking the span's length first, so that a false result leaves the output untouched.
 */
#include "LegacyIndex.h"

#include "ChunkHeader.h"

namespace sandrel::format {

bool EncodeLegacyIndexHeader(uint32_t entries, std::span<uint8_t> out) {
  if (out.size() < kChunkHeaderBytes) {
    return false;
  }
  // The size counts the entries alone: 3 entries give 48. It fits 32 bits up to 268,435,455
  // entries.
  PutChunkHeader(out.data(), kIdx1, kLegacyEntryBytes * entries);
  return true;
}

bool EncodeLegacyEntry(const AVIINDEXENTRY &entry, std::span<uint8_t> out) {
  if (out.size() < kLegacyEntryBytes) {
    return false;
  }
  Put32(out.data() + 0, entry.ckid);
  Put32(out.data() + 4, entry.dwFlags);
  Put32(out.data() + 8, entry.dwChunkOffset);
  Put32(out.data() + 12, entry.dwChunkLength);
  return true;
}

bool DecodeLegacyEntry(std::span<const uint8_t> bytes, AVIINDEXENTRY &entry) {
  if (bytes.size() < kLegacyEntryBytes) {
    return false;
  }
  entry.ckid = Get32(bytes.data() + 0);
  entry.dwFlags = Get32(bytes.data() + 4);
  entry.dwChunkOffset = Get32(bytes.data() + 8);
  entry.dwChunkLength = Get32(bytes.data() + 12);
  return true;
}

} // namespace sandrel::format
