// Sandrel::Status: what the writer has done so far, and the bytes the file
// can still take before the first limit, derived from the state it keeps
// for writing the file; the object holds nothing for it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "../format/SegmentLayout.h"
#include "../platform/ErrorRecord.h"
#include "../platform/ProcessLimits.h"
#include "Internals.h"
#include "Output.h"
#include "RoomAhead.h"
#include "SegmentLimits.h"
#include "WriterSide.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;

// The record as this library knows it; the caller's may be longer.
static_assert(sizeof(SandrelStatus) == SANDREL_STATUS_FIRST_SIZE);

int32_t Sandrel::Status(SandrelStatus *record) const {
  if (record == nullptr) {
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
                          "cannot report the status",
                          "the status record is null");
  }
  // A record without its size (a host built against a header before the
  // size, whose first field was the state, or a size left unset) is
  // refused before a byte of it is written.
  const uint32_t size = record->structSize;
  if (size < SANDREL_STATUS_FIRST_SIZE) {
    char reason[120];
    std::snprintf(reason, sizeof reason,
                  "its structSize, %u, is below the %u bytes of the first "
                  "version: set it to sizeof(SandrelStatus)",
                  size, SANDREL_STATUS_FIRST_SIZE);
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
                          "cannot report the status", reason);
  }
  // Filled whole here, then handed over no further than the caller's size.
  SandrelStatus filled{};
  SandrelStatus *const status = &filled;
  const auto deliver = [&](int32_t result) {
    filled.structSize = size;
    std::memcpy(record, &filled, std::min<size_t>(size, sizeof filled));
    return result;
  };
  if (lifecycle != kOpen) {
    status->state = lifecycle == kConstructed ? SANDREL_STATE_NOT_OPEN
                                              : SANDREL_STATE_FINISHED;
    return deliver(0);
  }
  status->state = SANDREL_STATE_OPEN;
  status->streams = mainHeader.dwStreams;
  status->segment = segmentIndex;
  status->segmentsAllowed = maxSegments != 0 ? maxSegments : 1;
  status->segmentLimit = segmentLimit;
  status->segmentBytesLeft = headerReserve != 0 ? segmentBudget : segmentLimit;

  for (uint32_t n = 0; n < mainHeader.dwStreams; ++n) {
    const StreamRecord &slot = streams[n];
    uint32_t chunks = 0;
    // Each closed segment's standard index chunk holds one entry a chunk.
    for (uint32_t i = 0; i < slot.superIndexCount; ++i) {
      chunks += format::StandardIndexEntriesIn(slot.superIndex[i].dwSize);
    }
    // The current segment's chunks are in the legacy index, which also
    // holds the entries of 'rec ' lists; those lack the stream's digits.
    for (uint32_t i = 0; i < indexCount; ++i) {
      if (format::IsChunkOfStream(index[i].ckid, n)) {
        ++chunks;
      }
    }
    status->chunks[n] = chunks;
    status->lengths[n] = slot.header.dwLength;
  }

  if (const output::WriteBehindFile *behind = OutputOf(hFile).Behind()) {
    status->bytesQueued = behind->QueuedBytes();
    status->peakBytesQueued = behind->PeakQueuedBytes();
    status->oldestQueuedMicroseconds = behind->OldestAgeNanoseconds() / 1000;
  }
  if (headerReserve != 0 && !out::Tell(hFile, status->bytesWritten)) {
    return deliver(AVIERR_FILEREAD);
  }
  const uint64_t held = OutputOf(hFile).File().Held();
  status->bytesSubmitted =
      status->bytesWritten > held ? status->bytesWritten - held : 0;
  status->markersKept = static_cast<uint32_t>(markers.count);
  status->markersRefused = SideOf(index).markersRefused;
  status->markerRoomLeft = Internals::MarkerRoomLeft(*this);
  Internals::ReportBytesLeft(*this, *status);
  return deliver(0);
}

void Internals::ReportBytesLeft(const Sandrel &w, SandrelStatus &status) {
  const uint64_t streamCount = w.mainHeader.dwStreams;
  // A new segment's budget, and what a rollover adds to the file besides
  // the chunks: the closed segment's standard index chunks, the next one's
  // heads.
  const uint64_t segmentBudgetNew = SaturatingSubtract(
      w.segmentLimit, format::NextSegmentOverhead(streamCount));
  const uint64_t rolloverBytes = RolloverGrowth(streamCount);
  const uint64_t firstBudget = w.headerReserve != 0 ? uint64_t{w.segmentBudget}
                                                    : uint64_t{w.segmentLimit};
  const uint64_t segmentsAfter = w.maxSegments > w.segmentIndex + 1
                                     ? w.maxSegments - w.segmentIndex - 1
                                     : 0;

  // The segments allowed: what the current one can take and the budgets of
  // those that may follow.
  uint64_t left = firstBudget + segmentsAfter * segmentBudgetNew;
  uint32_t limit = SANDREL_LIMIT_SEGMENTS;
  uint64_t allowed = w.maxSegments != 0 ? w.maxSegments : 1;

  // The largest file: what the file as Close would finish it lacks of it,
  // less what the rollovers on the way add.
  const uint64_t end = w.headerReserve != 0
                           ? DataEnd(w) + CloseGrowth(w, true, w.indexCount)
                           : 0;
  if (w.largestFileBlocks != 0) {
    const uint64_t largest = VolumeLimit(w);
    uint64_t room = largest > end ? largest - end : 0;
    const uint64_t rollovers = room / (uint64_t{w.segmentLimit} + 1) + 1;
    room =
        room > rollovers * rolloverBytes ? room - rollovers * rolloverBytes : 0;
    if (room < left) {
      left = room;
      limit = SANDREL_LIMIT_FILE_SIZE;
    }
    allowed = std::min<uint64_t>(allowed, (largest + w.segmentLimit - 1) /
                                              uint64_t{w.segmentLimit});
  } else if (w.maxSegments == 0 &&
             host::ProcessFileSizeLimit() <
                 uint64_t{w.segmentLimit} + kFileBlockBytes) {
    // One segment, bounded by the process's limit rather than the volume.
    limit = SANDREL_LIMIT_FILE_SIZE;
  }

  // The room the volume still holds for the file, once it refused more.
  const WriterSide &side = SideOf(w.index);
  if (side.room == kRoomTight && w.headerReserve != 0) {
    const uint64_t needed = end + RepairRoom(SideOf(w.index).headerSpan);
    const uint64_t room =
        side.reservedEnd > needed ? side.reservedEnd - needed : 0;
    if (room < left) {
      left = room;
      limit = SANDREL_LIMIT_VOLUME_ROOM;
    }
  }
  status.bytesLeft = left;
  status.limit = limit;
  status.segmentsAllowed = static_cast<uint32_t>(
      std::max<uint64_t>(allowed, uint64_t{w.segmentIndex} + 1));
  if (left < status.segmentBytesLeft) {
    status.segmentBytesLeft = static_cast<uint32_t>(left);
  }
}
