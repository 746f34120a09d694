// Sandrel::Write: data chunks, the header region reserved before the first
// of them, the segment's space budget, the volume's largest file and the
// legacy index table.
//
// A chunk is planned first (budget, rollover, room in the index table and
// on the volume), then written; only a chunk that is complete in the file
// changes the writer's counts. A write that fails part-way is undone: the
// file position goes back to where the chunk (with its 'rec ' list) began,
// so that the next chunk overwrites what it left.
#include <algorithm>
#include <cstdio>

#include "../markers/MarkerRecord.h"
#include "../platform/ErrorRecord.h"
#include "../platform/HostServices.h"
#include "ChunkAccounting.h"
#include "Internals.h"
#include "Output.h"
#include "../format/ChunkHeader.h"
#include "../format/LegacyIndex.h"
#include "../format/HeaderReserve.h"
#include "../format/SegmentLayout.h"
#include "LimitText.h"
#include "ChunkSizes.h"
#include "Durability.h"
#include "RoomAhead.h"
#include "SegmentLimits.h"
#include "WriterSide.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;
using namespace sandrel::format;

namespace {

constexpr uint64_t kIndexAllowance = format::kStandardIndexAllowance;
// A filler span shorter than this is reserved with the rest.
constexpr uint64_t kLeastSkippedFiller = uint64_t{64} << 10;
// What closing a segment adds behind its data, per stream and per entry:
// a standard index chunk's fixed part and its entries; 'idx1''s header and
// its entries.
constexpr uint64_t kStandardIndexFixed = format::kStandardIndexFixedBytes;
constexpr uint64_t kStandardIndexPerEntry = format::kStandardIndexEntryBytes;
constexpr uint64_t kLegacyIndexHeader = format::kChunkHeaderBytes;
constexpr uint64_t kLegacyIndexPerEntry = format::kLegacyEntryBytes;

// Grows the legacy index table with a single reallocation that keeps its
// entries: by half its size in whole steps of kIndexGrowth entries, so that
// a long segment reallocates a few dozen times rather than once every
// kIndexGrowth chunks (memory the entries have not reached yet is not
// touched), or by one step when the larger block cannot be had. False,
// with the table unchanged, when it cannot grow at all.
bool GrowIndexTable(AVIINDEXENTRY *&index, uint32_t &capacity) {
  const uint64_t half = uint64_t{capacity} / 2 / kIndexGrowth * kIndexGrowth;
  for (const uint64_t step :
       {std::max<uint64_t>(half, kIndexGrowth), uint64_t{kIndexGrowth}}) {
    const uint64_t grownCapacity = uint64_t{capacity} + step;
    if (grownCapacity <= 0xFFFFFFFFull &&
        ReallocateIndexTable(index, grownCapacity)) {
      capacity = static_cast<uint32_t>(grownCapacity);
      return true;
    }
    if (step == kIndexGrowth) {
      break;
    }
  }
  return false;
}

} // namespace

int32_t Internals::WriteLong(Sandrel &w, int32_t stream, const void *data,
                             uint32_t size, uint16_t twoCC, uint32_t flags) {
  // What the short path took for settled may change below.
  if (w.lifecycle == kOpen) {
    SideOf(w.index).shortPathReady = false;
  }
  if (w.lifecycle == kOpen || w.lifecycle == kFailed) {
    // Writing behind: a failure of the thread that writes the file fails
    // the writer, and each later call reports it. A full queue, or one
    // whose oldest byte has waited the age bound (the disk falls
    // behind), makes the chunk wait or, when the host asked for that,
    // refuses it, taking nothing of it: so a chunk is handed to the system
    // within the bound of its Write returning, as long as the disk keeps up
    // with the chunks let in.
    Output &output = OutputOf(w.hFile);
    if (output::WriteBehindFile *behind = output.Behind()) {
      if (behind->Failed()) {
        w.lifecycle = kFailed;
        errors::Restore(behind->Failure());
        return AVIERR_FILEWRITE;
      }
      if (w.lifecycle == kOpen && output.RefusesWhenFull() &&
          (!behind->HasRoomFor(size) || behind->FallenBehind())) {
        return errors::Refuse(SANDREL_ERR_QUEUE_FULL, SANDREL_OP_QUEUE_FULL,
                              "cannot write the chunk",
                              "the write-behind queue is full or the disk "
                              "has fallen behind");
      }
      if (w.lifecycle == kOpen && !output.RefusesWhenFull() &&
          !behind->WaitUntilCaughtUp()) {
        w.lifecycle = kFailed;
        return AVIERR_FILEWRITE;
      }
    }
  }
  if (w.lifecycle == kFailed) {
    return errors::Refuse(AVIERR_FILEWRITE, SANDREL_OP_BAD_CALL,
                          "cannot write the chunk",
                          "the writer failed before (a write was not undone)");
  }
  if (w.lifecycle != kOpen || (data == nullptr && size != 0)) {
    return errors::Refuse(
        AVIERR_BADPARAM,
        w.lifecycle != kOpen ? SANDREL_OP_BAD_CALL : SANDREL_OP_BAD_ARGUMENT,
        "cannot write the chunk",
        w.lifecycle != kOpen ? "the writer is not open" : "the data is null");
  }
  ChunkPlan plan;
  const int32_t prepared = PrepareChunk(w, stream, size, twoCC, plan);
  if (prepared != 0 || plan.nothingToWrite) {
    return prepared;
  }
  WriterSide &side = SideOf(w.index);
  const uint64_t chunkBytes = plan.opensRecList ? 0 : ChunkSpan(size);
  if (const int32_t caughtUp = CatchUpProvisionalHeader(w, chunkBytes);
      caughtUp != 0) {
    return caughtUp;
  }
  mmmck chunk{};
  chunk.ckid = DataChunkId(static_cast<uint32_t>(stream), twoCC);
  const int32_t written = WriteChunk(w, data, size, plan, chunk);
  if (written != 0) {
    return AbandonChunk(w, plan, written);
  }
  FinishChunk(w, stream, flags, plan, chunk);
  NoteUnsynced(side);
  SettleShortPath(w);
  return 0;
}

int32_t Internals::PrepareChunk(Sandrel &w, int32_t stream, uint32_t size,
                                uint16_t twoCC, ChunkPlan &plan) {
  if (stream < 0 || static_cast<uint32_t>(stream) >= w.mainHeader.dwStreams) {
    char reason[160];
    std::snprintf(reason, sizeof reason,
                  "no stream has the number %d: AddStream declares each "
                  "stream, numbered from 0, before its first Write (%u "
                  "declared)",
                  stream, static_cast<unsigned>(w.mainHeader.dwStreams));
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
                          "cannot write the chunk", reason);
  }
  // A chunk whose size its stream's format rules out is refused before
  // anything of it, or of the header region, is written.
  const WriterSide &sizes = SideOf(w.index);
  if (const int32_t refused = CheckChunkSize(
          stream, size, twoCC, sizes.frameBytes[stream],
          sizes.wholeBlocks[stream] ? w.streams[stream].header.dwSampleSize
                                    : 0);
      refused != 0) {
    return refused;
  }
  if (w.headerReserve == 0) {
    const int32_t reserved = ReserveHeaderRegion(w);
    if (reserved != 0) {
      return reserved;
    }
  }
  if (size == 0 && twoCC == kWaveBytes) {
    plan.nothingToWrite = true;
    return 0;
  }
  StreamRecord &slot = w.streams[stream];
  plan.needed = uint64_t{size} + kChunkAllowance;
  plan.countdown = slot.chunksUntilReserve - 1;
  if (plan.countdown < 0) {
    plan.countdown = kChunksPerReserve;
    plan.needed += kIndexAllowance;
  }
  const bool interleaved = (w.mainHeader.dwFlags & format::kIsInterleaved) != 0;
  if (interleaved && w.recChunk.fccType == 0) {
    plan.needed += kRecListAllowance;
    for (const StreamRecord *other = w.streams; other != w.streamsEnd;
         ++other) {
      if (other != &slot) {
        plan.needed += 2 * uint64_t{other->maxChunkSize};
      }
    }
  }
  // The chunk's bytes in the file: its header, data and pad byte.
  const uint64_t chunkBytes = ChunkSpan(size);
  if (plan.needed > w.segmentBudget) {
    const int32_t rolled =
        RollOverForChunk(w, plan.needed, chunkBytes, interleaved);
    if (rolled != 0) {
      return rolled;
    }
    plan.countdown = kChunksPerReserve; // the rollover restarted them all
  }
  plan.opensRecList = interleaved && w.recChunk.fccType == 0;
  const uint64_t entries =
      uint64_t{w.indexCount} + 1 + (plan.opensRecList ? 1 : 0);
  // The chunk fits the segment's budget, so the segment, indexes included,
  // stays below kSegmentReach: far from the volume's limit, the file with
  // the chunk fits.
  if (w.segmentBase + kSegmentReach > VolumeLimit(w) &&
      !FitsVolume(w, chunkBytes, entries, plan.opensRecList)) {
    return RefuseAtFileLimit(w, "cannot write the chunk");
  }
  // Room on the volume for the chunk and for everything Close would write
  // behind it, so that a full volume refuses this chunk, not a later write;
  // and for what the repair needs beside it, should Close never come.
  const uint64_t closedEnd =
      DataEnd(w) + (plan.opensRecList ? kListHeaderBytes : 0) + chunkBytes +
      CloseGrowth(w, w.segmentIndex != 0, entries) +
      RepairRoom(SideOf(w.index).headerSpan);
  if (EnsureRoom(SideOf(w.index), OutputOf(w.hFile).File(), closedEnd,
                 RoomLimit(w)) != 0) {
    return AVIERR_FILEWRITE;
  }
  // Room for the index entries is made before anything is written, so that
  // a chunk is never in the file without its entry.
  if (entries > w.indexCapacity && !GrowIndexTable(w.index, w.indexCapacity)) {
    return AVIERR_MEMORY;
  }
  return 0;
}

int32_t Internals::RollOverForChunk(Sandrel &w, uint64_t needed,
                                    uint64_t chunkBytes, bool interleaved) {
  // A rollover that the volume cannot take is not begun: the segment stays
  // open, and Close finishes the file within the volume's limit.
  if (uint64_t{w.segmentIndex} + 1 < w.maxSegments) {
    const uint64_t closedEnd =
        DataEnd(w) +
        (w.segmentClosed != 0 ? 0 : CloseGrowth(w, true, w.indexCount));
    const uint64_t nextEnd = closedEnd + RolloverGrowth(w.mainHeader.dwStreams) +
                             (interleaved ? kListHeaderBytes : 0) + chunkBytes;
    if (nextEnd > VolumeLimit(w)) {
      return RefuseAtFileLimit(w, "cannot begin a new segment");
    }
    // The closing indexes, the next segment's head and the chunk.
    if (EnsureRoom(SideOf(w.index), OutputOf(w.hFile).File(),
                   nextEnd + RepairRoom(SideOf(w.index).headerSpan), RoomLimit(w)) != 0) {
      return AVIERR_FILEWRITE;
    }
  }
  return RollOverSegment(w, needed);
}

bool Internals::FitsVolume(const Sandrel &w, uint64_t chunkBytes,
                           uint64_t entries, bool opensRecList) {
  // The file as Close would finish it with this chunk.
  const uint64_t end =
      DataEnd(w) + (opensRecList ? kListHeaderBytes : 0) + chunkBytes;
  return end + CloseGrowth(w, w.segmentIndex != 0, entries) <= VolumeLimit(w);
}

int32_t Internals::ReserveHeaderRegion(Sandrel &w) {
  // Room for the streams and markers held now, and for those to come.
  const uint64_t heldMarkerBytes = markers::TotalMarkerSize(w.markers);
  const uint64_t reserve = HeaderReserveWanted(w, heldMarkerBytes);
  for (StreamRecord *slot = w.streams; slot != w.streamsEnd; ++slot) {
    slot->chunksUntilReserve = kChunksPerReserve;
  }
  // The region and the first segment's own overhead must fit the segment.
  const uint64_t overhead = FirstSegmentOverhead(w.mainHeader.dwStreams);
  if (reserve > w.segmentLimit || overhead > w.segmentLimit - reserve) {
    return errors::Refuse(AVIERR_FILEWRITE, SANDREL_OP_HEADER_FULL,
                          "cannot reserve the header region",
                          "it does not fit into a segment of the volume");
  }
  // The header lists fill the region from its start, up to span bytes by
  // Close, and a copy of them lies at its end while they are rewritten;
  // the filler between is never written, so it takes no room on the volume
  // (and no disk where files may be sparse).
  WriterSide &side = SideOf(w.index);
  const uint64_t needed = HeaderRoomNeeded(w, heldMarkerBytes);
  const uint64_t span = std::min(reserve, needed + kHeadCopyTrailerBytes);
  side.headerSpan = static_cast<uint32_t>(span);
  side.skipFrom = side.skipTo = 0;
  if (reserve >= 2 * span + kLeastSkippedFiller) {
    side.skipFrom = span;
    side.skipTo = reserve - span;
  }
  // The region, the 'movi' list header and an empty 'idx1'; the room is
  // taken from the file's start.
  if (EnsureRoom(side, OutputOf(w.hFile).File(),
                 reserve + kListHeaderBytes + CloseGrowth(w, false, 0) +
                     RepairRoom(side.headerSpan),
                 RoomLimit(w)) != 0) {
    return AVIERR_FILEWRITE;
  }
  // Start from the file's beginning, so that a retry after a failed write
  // lays the region out in the same place. The provisional header lists
  // fill the region from the start; 'movi' begins where it ends. A retry
  // may reserve more (streams and markers added since): whatever this
  // attempt leaves then lies in the retry's filler, which clears it.
  w.riffChunk.fccType = format::kUnfinished;
  if (!out::SeekTo(w.hFile, 0) ||
      out::CreateChunk(w.hFile, &w.riffChunk, MMIO_CREATERIFF) != 0) {
    return AVIERR_FILEWRITE;
  }
  const int32_t provisional =
      WriteProvisionalHeader(w, static_cast<uint32_t>(reserve));
  if (provisional != 0) {
    return provisional;
  }
  w.moviChunk.fccType = format::kMovi;
  if (out::Skip(w.hFile, &w.riffChunk, static_cast<uint32_t>(reserve - kListHeaderBytes)) !=
          0 ||
      out::CreateChunk(w.hFile, &w.moviChunk, MMIO_CREATELIST) != 0) {
    w.staleBytes |= kStaleRegion;
    return AVIERR_FILEWRITE;
  }
  // The region and the 'movi' list's header go to the file now, not with
  // the write buffer's next flush: from the first chunk on, a recording
  // cut short at any moment holds a whole provisional header and can be
  // finished, empty if need be.
  if (!out::HandOver(w.hFile)) {
    return AVIERR_FILEWRITE;
  }
  // With syncs asked for, it is durable before the first chunk counts.
  if (!SyncPoint(SideOf(w.index), OutputOf(w.hFile).File())) {
    return AVIERR_FILEWRITE;
  }
  w.headerReserve = static_cast<uint32_t>(reserve);
  side.markerBytes = heldMarkerBytes;
  side.listsLimit = ListsLimit(reserve, needed);
  w.segmentBudget = static_cast<uint32_t>(w.segmentLimit - overhead - reserve);
  return 0;
}

int32_t Internals::WriteChunk(Sandrel &w, const void *data, uint32_t size,
                              const ChunkPlan &plan, mmmck &chunk) {
  if (plan.opensRecList) {
    w.recChunk.fccType = format::kRec;
    if (out::CreateChunk(w.hFile, &w.recChunk, MMIO_CREATELIST) != 0) {
      return AVIERR_FILEWRITE;
    }
  }
  // The chunk's header goes out with the length the chunk will have, then
  // its data: no patch of the header follows. The pad byte behind an odd
  // length is passed over, which leaves the zero of a fresh file; where an
  // undone write has been, it is written.
  OutputCalls calls(OutputOf(w.hFile));
  chunk.cksize = size;
  uint64_t headerOffset = 0;
  const bool told = calls.Tell(headerOffset);
  chunk.headerOffset = headerOffset;
  if (!told || !calls.WriteHeader(&chunk, 8)) {
    return AVIERR_FILEWRITE;
  }
  // With syncs asked for, data written syncMilliseconds ago or longer is
  // made durable here, with this chunk's header: the last chunk that is
  // durable is then followed by a header on the device whatever else of
  // the file it keeps, so the repair takes it as whole.
  if (!SyncIfDue(SideOf(w.index), calls.File()) ||
      !calls.WriteAll(data, size)) {
    return AVIERR_FILEWRITE;
  }
  if ((size & 1) != 0) {
    static constexpr uint8_t kPad = 0;
    if ((w.staleBytes & kStaleData) != 0 ? !calls.WriteAll(&kPad, 1)
                                         : !calls.SkipForward(1)) {
      return AVIERR_FILEWRITE;
    }
  }
  return 0;
}

int32_t Internals::AbandonChunk(Sandrel &w, const ChunkPlan &plan,
                                int32_t failure) {
  if (plan.opensRecList) {
    w.recChunk.fccType = 0;
  }
  return ReturnToFileEnd(w, DataEnd(w), failure);
}

int32_t Internals::ReturnToFileEnd(Sandrel &w, uint64_t position,
                                   int32_t failure) {
  w.staleBytes |= kStaleData;
  // What the failed write left past position is cut off. The next chunk
  // goes where it began and may be shorter: stale bytes behind that chunk's
  // end would show it as a header over the remains of another, whose data
  // may never have arrived, and a repair would have to drop it although
  // its Write was acknowledged. A file that keeps them cannot be written
  // on safely.
  if (!out::SeekTo(w.hFile, position) || !out::Truncate(w.hFile)) {
    w.lifecycle = kFailed;
  }
  // Cutting the file may give back the room reserved past its end.
  WriterSide &side = SideOf(w.index);
  side.reservedEnd = std::min(side.reservedEnd, position);
  return failure;
}

void Internals::FinishChunk(Sandrel &w, int32_t stream, uint32_t flags,
                            const ChunkPlan &plan, const mmmck &chunk) {
  StreamRecord &slot = w.streams[stream];
  // PrepareChunk made room for the entries, so neither append can fail.
  if (plan.opensRecList) {
    w.recIndexSlot = w.indexCount;
    static_cast<void>(AppendIndexEntry(w, w.recChunk, format::kListEntry));
    w.segmentBudget = SaturatingSubtract(w.segmentBudget, kRecListAllowance);
  }
  CountChunk(w, slot, static_cast<uint32_t>(stream), chunk.ckid,
             chunk.headerOffset, chunk.cksize, flags, plan.needed,
             plan.countdown);
  // The stream's chunk id names its chunks in 'indx' and in its standard
  // index chunks. A stream may write chunks under several codes ("dc" with
  // "db" between); its indexes hold all of them, and the id they carry is
  // that of the stream's first chunk: it is settled once, before any index
  // is written, so every index chunk of the stream carries the same id, and
  // a file written under one code carries the id it always had.
  if (slot.chunkId == 0) {
    slot.chunkId = chunk.ckid;
  }
}

bool Internals::AppendIndexEntry(Sandrel &w, const mmmck &chunk,
                                 uint32_t flags) {
  if (w.indexCount == w.indexCapacity &&
      !GrowIndexTable(w.index, w.indexCapacity)) {
    return false;
  }
  AVIINDEXENTRY &entry = w.index[w.indexCount++];
  entry.ckid = chunk.ckid == format::kList ? chunk.fccType : chunk.ckid;
  entry.dwFlags = flags;
  entry.dwChunkOffset =
      static_cast<uint32_t>(chunk.headerOffset - w.segmentBase);
  entry.dwChunkLength = chunk.cksize;
  return true;
}

uint64_t Internals::DataEnd(const Sandrel &w) {
  if (w.segmentClosed != 0) {
    return w.riffChunk.headerOffset + ChunkSpan(w.riffChunk.cksize);
  }
  if (w.indexCount == 0) {
    return w.moviChunk.headerOffset + kListHeaderBytes;
  }
  // The last entry is the segment's last data chunk; an entry's offset is
  // its position less segmentBase, and a segment is shorter than 2^32.
  const AVIINDEXENTRY &last = w.index[w.indexCount - 1];
  const uint64_t at = w.segmentBase + last.dwChunkOffset;
  if (last.ckid == format::kRec) {
    return at + kListHeaderBytes;
  }
  return at + ChunkSpan(last.dwChunkLength);
}

uint64_t Internals::VolumeLimit(const Sandrel &w) {
  return w.largestFileBlocks == 0
             ? UINT64_MAX
             : uint64_t{w.largestFileBlocks} * kFileBlockBytes;
}

int32_t Internals::RefuseAtFileLimit(const Sandrel &w, const char *attempt) {
  char limit[128];
  char reason[160];
  std::snprintf(reason, sizeof reason, "the file would outgrow %s",
                DescribeFileLimit(VolumeLimit(w), limit, sizeof limit));
  return errors::Refuse(AVIERR_FILEWRITE, SANDREL_OP_FILE_LIMIT, attempt,
                        reason);
}

uint64_t Internals::RoomLimit(const Sandrel &w) {
  // A file of one segment stays within the segment's limit.
  return w.largestFileBlocks == 0 ? uint64_t{w.segmentLimit} : VolumeLimit(w);
}

uint64_t Internals::CloseGrowth(const Sandrel &w, bool standardIndexes,
                                uint64_t entries) {
  // Every stream counts with a standard index chunk, and every entry with
  // one of its own: more than the close may write, never less.
  uint64_t bytes = 0;
  if (standardIndexes) {
    bytes += kStandardIndexFixed * w.mainHeader.dwStreams +
             kStandardIndexPerEntry * entries;
  }
  if (w.segmentIndex == 0) {
    bytes += kLegacyIndexHeader + kLegacyIndexPerEntry * entries;
  }
  return bytes;
}
