/*
 * Converts a super index's header and its entries between records and little-endian bytes. Header
 * and entries are handled apart, so the caller places entry i at kSuperIndexHeaderBytes + 16 * i
 * in the chunk's data. DecodeSuperIndexHeader accepts whatever values it finds, and
 * IsWritersSuperIndex then tests the layout.
 */
#include "SuperIndex.h"

#include "LittleEndian.h"

namespace sandrel::format {

// Looks at the entry width and the index type alone; subType, entriesInUse and chunkId do not
// affect the result.
bool IsWritersSuperIndex(const SuperIndexHeader &header) {
  return header.longsPerEntry == kSuperIndexLongsPerEntry &&
         header.type == kIndexOfIndexes;
}

bool EncodeSuperIndexHeader(const SuperIndexHeader &header,
                            std::span<uint8_t> out) {
  if (out.size() < kSuperIndexHeaderBytes) {
    return false;
  }
  uint8_t *at = out.data();
  Put16(at, header.longsPerEntry);
  at[2] = header.subType;
  at[3] = header.type;
  Put32(at + 4, header.entriesInUse);
  Put32(at + 8, header.chunkId);
  // Clears the three values at 12, 16 and 20, so nothing left in the buffer reaches the file.
  for (uint32_t i = 12; i < kSuperIndexHeaderBytes; i += 4) {
    Put32(at + i, 0); // dwReserved
  }
  return true;
}

bool DecodeSuperIndexHeader(std::span<const uint8_t> bytes,
                            SuperIndexHeader &header) {
  if (bytes.size() < kSuperIndexHeaderBytes) {
    return false;
  }
  const uint8_t *at = bytes.data();
  header.longsPerEntry = Get16(at);
  header.subType = at[2];
  header.type = at[3];
  header.entriesInUse = Get32(at + 4);
  header.chunkId = Get32(at + 8);
  return true;
}

bool EncodeSuperIndexEntry(const SandrelSuperIndexEntry &entry,
                           std::span<uint8_t> out) {
  if (out.size() < kSuperIndexEntryBytes) {
    return false;
  }
  Put64(out.data(), entry.qwOffset);
  Put32(out.data() + 8, entry.dwSize);
  Put32(out.data() + 12, entry.dwDuration);
  return true;
}

// The length is checked first, so a failed read leaves entry as it was.
bool DecodeSuperIndexEntry(std::span<const uint8_t> bytes,
                           SandrelSuperIndexEntry &entry) {
  if (bytes.size() < kSuperIndexEntryBytes) {
    return false;
  }
  entry.qwOffset = Get64(bytes.data());
  entry.dwSize = Get32(bytes.data() + 8);
  entry.dwDuration = Get32(bytes.data() + 12);
  return true;
}

} // namespace sandrel::format
