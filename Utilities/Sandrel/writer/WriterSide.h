// The writer's side record: per-writer state that the public object has no
// room for (the host allocates Sandrel, so its layout is fixed).
//
// The record lies in front of the writer's legacy index table, in the same
// heap block: the table is the writer's alone, lives from SetOptions or Open
// to Close, and every chunk touches it anyway, so the record is found from
// the index pointer by arithmetic, with no lookup and no lock. The block
// moves when the table grows, so the record holds plain values only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Sandrel.h"

namespace sandrel::writer {

// Values of WriterSide::room.
/// Room is reserved ahead in large steps.
inline constexpr uint8_t kRoomAhead = 0;
/// The volume refused a step: each chunk that passes the reserved room
/// reserves just what it needs.
inline constexpr uint8_t kRoomTight = 1;
/// The file system cannot reserve room: writes meet a full volume as they
/// come.
inline constexpr uint8_t kRoomNone = 2;

struct WriterSide {
  /// The options the writer runs with (defaults unless SetOptions set them).
  SandrelOptions options;
  /// The volume holds room for every byte of the file below this offset.
  uint64_t reservedEnd = 0;
  /// kRoomAhead, kRoomTight or kRoomNone.
  uint8_t room = 0;
  /// With syncMilliseconds set: the clock's milliseconds when the oldest
  /// data not yet synced was written; 0: everything is synced.
  uint64_t unsyncedSince = 0;
  /// A stream or marker was added after the header lists last went to the
  /// file: the next Write writes them again before its chunk.
  bool headerListsBehind = false;
  /// The clock's milliseconds when headerListsBehind was set.
  uint64_t behindSince = 0;
  /// Write may take a chunk by its short path (ShortChunk.h): set by a
  /// Write that took the long one, cleared by anything that changes what
  /// the short path takes for settled.
  bool shortPathReady = false;
  /// While segmentBudget, less what a chunk takes, stays at or above this,
  /// the chunk fits the segment, the reserved room and the index table.
  uint32_t shortPathFloor = 0;
  /// Per stream with a sample size: the length of its last chunk and the
  /// samples it holds, so that chunks of one length are not divided again.
  uint32_t lastLength[16] = {};
  uint32_t lastSamples[16] = {};
  /// Per stream: the size every non-empty chunk must have (an
  /// uncompressed frame, ChunkSizes.h), or 0 when its format fixes none.
  uint32_t frameBytes[16] = {};
  /// Per stream: audio of a sample format (PCM and its kin), whose chunks
  /// hold whole blocks of nBlockAlign bytes.
  bool wholeBlocks[16] = {};
  /// From the first Write on: the bytes of the markers held (their LIST
  /// 'mark' chunks), kept as they are added, and the markers refused for
  /// want of room.
  uint64_t markerBytes = 0;
  uint32_t markersRefused = 0;
  /// Streams added after the first Write.
  uint32_t lateStreamsAdded = 0;
  /// A span of the header region's filler that nothing writes: it takes
  /// no room on the volume (skipFrom == skipTo: none). And the bytes at the
  /// region's start that its header lists may fill by Close, which a repair
  /// may rewrite.
  uint64_t skipFrom = 0;
  uint64_t skipTo = 0;
  uint32_t headerSpan = 0;
  /// Where the header lists may end by Close (a filler header included):
  /// headerReserve, or half of it when the reserve was sized to keep room
  /// for the lists' copy as well, so that every rewrite has one.
  uint32_t listsLimit = 0;
};

/// Bytes the record takes in front of the table: a multiple of 64, so the
/// entries behind it stay as aligned as the block.
inline constexpr size_t kSideBytes = (sizeof(WriterSide) + 63) / 64 * 64;

/// The options of a writer for which SetOptions was never called.
SandrelOptions DefaultOptions();

/// A new block with a default side record and room for entries index
/// entries; returns the table (the first entry), or null when the memory
/// cannot be had.
AVIINDEXENTRY *AllocateIndexTable(uint32_t entries);

/// Grows the table to entries entries in one reallocation that keeps the
/// record and the entries; false, with the table unchanged, when it cannot.
bool ReallocateIndexTable(AVIINDEXENTRY *&index, uint64_t entries);

/// Releases the block of a table from AllocateIndexTable (null: nothing).
void ReleaseIndexTable(AVIINDEXENTRY *index);

inline WriterSide &SideOf(AVIINDEXENTRY *index) {
  return *reinterpret_cast<WriterSide *>(
      reinterpret_cast<unsigned char *>(index) - kSideBytes);
}
inline const WriterSide &SideOf(const AVIINDEXENTRY *index) {
  return *reinterpret_cast<const WriterSide *>(
      reinterpret_cast<const unsigned char *>(index) - kSideBytes);
}

} // namespace sandrel::writer
