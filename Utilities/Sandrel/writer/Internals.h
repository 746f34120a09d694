// The writer's operations behind its public methods: one internal class,
// the single friend through which the library reaches the fields of
// Sandrel, so that the installed header declares the public API and the
// fields alone, and a change inside the writer edits neither it nor the
// exported symbols.
//
// Every operation is a static function that takes the writer it works on
// (w) first; the fields keep their names (w.segmentBudget). The bodies lie
// with the step they belong to: ChunkWriting.cpp, Streams.cpp,
// HeaderRegion.cpp, SegmentClose.cpp, Rollover.cpp, Lifetime.cpp,
// Status.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Sandrel.h"

namespace sandrel::format {
struct HeaderSnapshot;
struct StreamEntries;
} // namespace sandrel::format

namespace sandrel::platform {
class FileSystem;
} // namespace sandrel::platform

namespace sandrel::writer {

using format::HeaderSnapshot;

struct Internals {
  // Open (Lifetime.cpp): the file created on files and the stack bound to
  // it, a write buffer in front (buffered) and the queue the options ask
  // for. Sandrel::Open takes the system's files, buffered (or, bare, the
  // host services a test put in force); the tests' own file systems take
  // the stack that ships with OpenOn.
  static int32_t OpenWith(Sandrel &w, platform::FileSystem &files,
                          bool buffered, const SandrelPathChar *path,
                          const MainAVIHeader *header);
  static int32_t OpenOn(Sandrel &w, platform::FileSystem &files,
                        const SandrelPathChar *path,
                        const MainAVIHeader *header) {
    return OpenWith(w, files, true, path, header);
  }

  // Chunk writing (ChunkWriting.cpp): Write's long path, the header region
  // reserved before the first chunk, the segment's budget and the limits
  // of the volume.

  /// What PrepareChunk settled for one chunk. Nothing of it takes effect
  /// before the chunk is complete in the file (FinishChunk).
  struct ChunkPlan {
    uint64_t needed = 0;   ///< budget the chunk takes, its 'rec ' list apart
    int32_t countdown = 0; ///< the stream's chunksUntilReserve afterwards
    bool opensRecList = false;
    bool nothingToWrite = false; ///< an empty "wb" chunk
  };

  static int32_t WriteLong(Sandrel &w, int32_t stream, const void *data,
                           uint32_t size, uint16_t twoCC, uint32_t flags);
  /// Settles what the short path of Write (ShortChunk.cpp) takes for
  /// granted, after a chunk that took the long path.
  static void SettleShortPath(Sandrel &w);
  static int32_t ReserveHeaderRegion(Sandrel &w);
  static int32_t PrepareChunk(Sandrel &w, int32_t stream, uint32_t size,
                              uint16_t twoCC, ChunkPlan &plan);
  static int32_t WriteChunk(Sandrel &w, const void *data, uint32_t size,
                            const ChunkPlan &plan, mmmck &chunk);
  static int32_t AbandonChunk(Sandrel &w, const ChunkPlan &plan,
                              int32_t failure);
  static void FinishChunk(Sandrel &w, int32_t stream, uint32_t flags,
                          const ChunkPlan &plan, const mmmck &chunk);
  static bool AppendIndexEntry(Sandrel &w, const mmmck &chunk, uint32_t flags);
  /// Takes a data chunk of stream (slot: its record), complete in the file
  /// at at, into the counts: both paths of Write end with it
  /// (ChunkAccounting.h).
  static void CountChunk(Sandrel &w, StreamRecord &slot, uint32_t stream,
                         uint32_t ckid, uint64_t at, uint32_t size,
                         uint32_t flags, uint64_t needed, int32_t countdown);
  static int32_t RollOverForChunk(Sandrel &w, uint64_t needed,
                                  uint64_t chunkBytes, bool interleaved);
  static bool FitsVolume(const Sandrel &w, uint64_t chunkBytes,
                         uint64_t entries, bool opensRecList);
  /// Where the segment's data ends: the position the next chunk goes to.
  static uint64_t DataEnd(const Sandrel &w);
  /// Sends the file position back to position after a failed write and
  /// returns failure; a position that cannot be had fails the writer.
  static int32_t ReturnToFileEnd(Sandrel &w, uint64_t position,
                                 int32_t failure);
  static uint64_t VolumeLimit(const Sandrel &w);
  static uint64_t RoomLimit(const Sandrel &w);
  static int32_t RefuseAtFileLimit(const Sandrel &w, const char *attempt);
  /// What closing the segment adds behind its data, at most.
  static uint64_t CloseGrowth(const Sandrel &w, bool standardIndexes,
                              uint64_t entries);

  // Streams (Streams.cpp): whether AddStream may take the stream now;
  // returns 0 or the refusal.
  static int32_t CheckNewStream(const Sandrel &w,
                                const AVIStreamHeader *streamHeader,
                                const void *formatData, int32_t formatLength);

  // The header region (HeaderRegion.cpp): the provisional header lists at
  // the first Write, at every new segment and after a stream or marker was
  // added; the final ones at Close.
  static void TakeHeaderSnapshot(const Sandrel &w, HeaderSnapshot &snapshot);
  /// With ahead, the region's bytes go to the file ahead of the chunks the
  /// output still holds back (Sink::WriteAhead), which stay held.
  static int32_t WriteHeaderRegion(Sandrel &w, const HeaderSnapshot &snapshot,
                                   bool ahead = false);
  template <typename Shape>
  static int32_t WriteHeaderLists(Sandrel &w, const Shape &shape,
                                  bool ahead = false);
  static int32_t WriteProvisionalHeader(Sandrel &w, uint32_t reserve,
                                        bool ahead = false);
  static int32_t RewriteProvisionalHeader(Sandrel &w, bool ahead = false);
  /// Before a chunk of chunkBytes in the file (its header and pad byte
  /// included; 0 when a 'rec ' list opens before it).
  static int32_t CatchUpProvisionalHeader(Sandrel &w, uint64_t chunkBytes);
  static int32_t WriteFinalHeaders(Sandrel &w, uint32_t frameCount,
                                   uint32_t sampleCount);
  /// Whether lists waiting for the buffer's next flush must be written
  /// before a chunk of chunkBytes at at (0: one the buffer's state does not
  /// tell): the chunk would make the buffer hand its bytes over, or they
  /// have waited kListsWaitMost milliseconds.
  static bool HeaderListsDue(const Sandrel &w, uint64_t at,
                             uint64_t chunkBytes);
  static constexpr uint64_t kListsWaitMost = 500;
  /// Notes that the lists on disk lack a stream or marker just added.
  static void MarkHeaderListsBehind(Sandrel &w);

  // Room for what comes after the first Write (LaterRoom.cpp).
  /// Whether the region reserved at the first Write still holds everything
  /// by Close once a stream list or marker bytes of these sizes are added,
  /// beside the room held for the streams still to come.
  static bool HeaderRegionHolds(const Sandrel &w, uint64_t moreStreamList,
                                uint64_t moreMarkerBytes);
  /// The bytes at the region's start that the header lists may fill by
  /// Close, with the markers held at the first Write of the given size.
  static uint64_t HeaderRoomNeeded(const Sandrel &w, uint64_t heldMarkerBytes);
  /// The reserve as counted before room was set aside for what comes later.
  static uint64_t ClassicReserve(const Sandrel &w, uint64_t heldMarkerBytes);
  /// The header region the first Write reserves, with the markers held
  /// then of the given size.
  static uint64_t HeaderReserveWanted(const Sandrel &w,
                                      uint64_t heldMarkerBytes);
  /// Where the header lists end by Close, a filler header included, with
  /// every super index full, a stream list more and markerBytes of markers.
  static uint64_t ListsEndByClose(const Sandrel &w, uint64_t moreStreamList,
                                  uint64_t markerBytes);
  /// Where the lists may end by Close in a region of reserve bytes whose
  /// lists need needed bytes: half the region when it was sized for them
  /// and their copy, else all of it.
  static uint32_t ListsLimit(uint64_t reserve, uint64_t needed);
  /// Room the first Write sets aside for markers added after it.
  static uint64_t MarkerRoomWanted(const Sandrel &w);
  /// Room left for markers still to come.
  static uint64_t MarkerRoomLeft(const Sandrel &w);
  /// Counts a marker kept (of size bytes) or refused.
  static void NoteMarkerKept(Sandrel &w, uint64_t size);
  static void NoteMarkerRefused(Sandrel &w);
  /// A stream's largest 'strl' list by Close.
  static uint64_t StreamListByClose(const Sandrel &w, uint32_t formatSize);
  /// Counts a stream added after the first Write against the room held.
  static void NoteStreamAdded(Sandrel &w);
  /// Streams still to come that room is held for, and each one's share.
  static uint32_t HeldLateStreams(const Sandrel &w);
  static uint64_t LateStreamShare(const Sandrel &w);

  // Segment closing and indexes (SegmentClose.cpp).
  static int32_t CloseSegment(Sandrel &w, bool anotherSegmentFollows);
  // The indexes are assembled by format/SegmentIndexes.h, which the
  // repair uses too.
  static int32_t WriteSegmentEnd(Sandrel &w, bool standardIndexes,
                                 const format::StreamEntries *entries,
                                 uint8_t *buffer, uint64_t &firstEnd);
  static int32_t WriteStandardIndexChunk(Sandrel &w, uint32_t stream,
                                         const format::StreamEntries &tally,
                                         uint8_t *buffer);
  static bool WriteLegacyIndex(Sandrel &w);

  // Segment rollover (Rollover.cpp).
  static int32_t RollOverSegment(Sandrel &w, uint64_t bytesNeeded);
  static int32_t OpenNextSegment(Sandrel &w, uint32_t next, uint32_t budget);

  // Status (Status.cpp): the bytes the file can still take.
  static void ReportBytesLeft(const Sandrel &w, SandrelStatus &status);

  // Lifetime (Lifetime.cpp): releases the file's buffers, the streams'
  // copies and the markers.
  static void ReleaseAll(Sandrel &w);

  /// The markers the writer holds; the C interface tells by it whether
  /// AddMarker kept one.
  static size_t MarkersHeld(const Sandrel &w) { return w.markers.count; }
};

} // namespace sandrel::writer
