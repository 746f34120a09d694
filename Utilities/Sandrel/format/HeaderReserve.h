// What the header lists take, piece by piece, and the room the writer
// reserves for them at the first Write.
#pragma once

#include <cstdint>

#include "HeaderLayout.h"

namespace sandrel::format {

/// The first RIFF's header, LIST 'hdrl' and the 'avih' chunk: the 'strl'
/// lists begin at this offset.
inline constexpr uint32_t kMainListsBytes = kStreamListsOffset;
/// LIST 'strl' with 'strh' and the header of 'strf' (the format follows).
inline constexpr uint32_t kStreamListFixedBytes =
    kListHeaderBytes + kChunkHeaderBytes + kStreamHeaderBytes +
    kChunkHeaderBytes;
/// The 'indx' chunk before its entries.
inline constexpr uint32_t kSuperIndexFixedBytes =
    kChunkHeaderBytes + kSuperIndexHeaderBytes;
/// Room reserved beyond what the streams and markers held at the first
/// Write need: streams and markers added later take it.
inline constexpr uint32_t kSpareHeaderRoom = 6616;

/// The reserve's part that does not depend on the streams: the main lists,
/// the 'odml' list, the 'mrks' list's header, a filler's header and the
/// spare room.
inline constexpr uint32_t kHeaderReserveFixed =
    kMainListsBytes + kOdmlListBytes + kListHeaderBytes + kChunkHeaderBytes +
    kSpareHeaderRoom;
/// The reserve per stream beside its format block and super-index entries.
inline constexpr uint32_t kHeaderReservePerStream =
    kStreamListFixedBytes + kSuperIndexFixedBytes;

// The reserve has always had these sizes; files depend on them.
static_assert(kMainListsBytes == 88 && kStreamListFixedBytes == 84 &&
              kSuperIndexFixedBytes == 32 && kOdmlListBytes == 268);
static_assert(kHeaderReserveFixed == 6992);
static_assert(kHeaderReservePerStream == 116);

/// The reserve that one stream adds at the first Write.
constexpr uint64_t StreamReserve(uint32_t formatSize,
                                 uint32_t superIndexCapacity) {
  return kHeaderReservePerStream + PaddedSize(formatSize) +
         uint64_t{kSuperIndexEntryBytes} * superIndexCapacity;
}

/// The largest 'strl' list a stream can have by Close: its super index
/// full, or no 'indx' chunk at all when the file has no room for entries.
constexpr uint64_t LargestStreamList(uint32_t formatSize,
                                     uint32_t superIndexCapacity) {
  return kStreamListFixedBytes + PaddedSize(formatSize) +
         (superIndexCapacity == 0
              ? 0
              : kSuperIndexFixedBytes +
                    uint64_t{kSuperIndexEntryBytes} * superIndexCapacity);
}

} // namespace sandrel::format
