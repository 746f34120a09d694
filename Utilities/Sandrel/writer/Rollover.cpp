// Sandrel::RollOverSegment: closes the full segment and opens an 'AVIX'
// segment behind it, within the number of segments the volume allows.
#include <cinttypes>
#include <cstdio>

#include "../format/SegmentLayout.h"
#include "../platform/ErrorRecord.h"
#include "Internals.h"
#include "LimitText.h"
#include "Output.h"
#include "Durability.h"
#include "WriterSide.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;

int32_t Internals::RollOverSegment(Sandrel &w, uint64_t bytesNeeded) {
  const uint64_t next = uint64_t{w.segmentIndex} + 1;
  const bool anotherAllowed = next < w.maxSegments;
  const int32_t closed = CloseSegment(w, anotherAllowed);
  if (closed != 0) {
    return closed;
  }
  if (!anotherAllowed) {
    char reason[200];
    if (w.maxSegments == 0) {
      // One segment, as large as the file may be.
      char limit[128];
      std::snprintf(reason, sizeof reason, "the file would outgrow %s",
                    DescribeFileLimit(w.segmentLimit, limit, sizeof limit));
    } else {
      std::snprintf(reason, sizeof reason,
                    "the file has all the %" PRIu32 " segments that its "
                    "volume and dwTotalFrames (%" PRIu32 ") allow",
                    w.maxSegments,
                    static_cast<uint32_t>(w.mainHeader.dwTotalFrames));
    }
    // A file of one segment reaches the limit of the file itself.
    return errors::Refuse(AVIERR_FILEWRITE, SANDREL_OP_SEGMENT_LIMIT,
                          w.maxSegments == 0 ? "cannot write the chunk"
                                             : "cannot begin a new segment",
                          reason);
  }
  const uint32_t budget = SaturatingSubtract(
      w.segmentLimit, format::NextSegmentOverhead(w.mainHeader.dwStreams));
  for (StreamRecord *slot = w.streams; slot != w.streamsEnd; ++slot) {
    slot->chunksUntilReserve = kChunksPerReserve;
  }
  if (budget < bytesNeeded) {
    return errors::Refuse(AVIERR_FILEWRITE, SANDREL_OP_CHUNK_TOO_LARGE,
                          "cannot write the chunk",
                          "it does not fit into a segment");
  }
  return OpenNextSegment(w, static_cast<uint32_t>(next), budget);
}

int32_t Internals::OpenNextSegment(Sandrel &w, uint32_t next, uint32_t budget) {
  const uint64_t closedEnd = DataEnd(w);
  // The closed segment is durable, with syncs asked for, before the lists
  // are rewritten, marked at its end so that whatever a power cut keeps of
  // the next segment's first writes, the repair finds it ended there.
  if (!SyncPointAt(SideOf(w.index), w.hFile, closedEnd)) {
    return ReturnToFileEnd(w, closedEnd, AVIERR_FILEWRITE);
  }
  // The header lists as they stand go first; the position returns to the
  // closed segment's end whatever happened there.
  if (const int32_t header = RewriteProvisionalHeader(w); header != 0) {
    return ReturnToFileEnd(w, closedEnd, header);
  }
  const mmmck closedRiff = w.riffChunk;
  const mmmck closedMovi = w.moviChunk;
  const uint64_t closedBase = w.segmentBase;
  w.riffChunk.fccType = format::kAvixForm;
  if (out::CreateChunk(w.hFile, &w.riffChunk, MMIO_CREATERIFF) == 0) {
    w.segmentBase = w.riffChunk.headerOffset;
    w.moviChunk.fccType = format::kMovi;
    // With syncs asked for, the new segment's heads are durable before any
    // of its data is written.
    if (out::CreateChunk(w.hFile, &w.moviChunk, MMIO_CREATELIST) == 0 &&
        SyncPoint(SideOf(w.index), OutputOf(w.hFile).File())) {
      w.segmentClosed = 0;
      w.segmentIndex = next;
      w.segmentBudget = budget;
      return 0;
    }
  }
  // No 'AVIX' without its 'movi' list stays behind, and no part of one: the
  // writer keeps the closed segment as its last, and the next attempt
  // starts again where that segment ends.
  w.riffChunk = closedRiff;
  w.moviChunk = closedMovi;
  w.segmentBase = closedBase;
  return ReturnToFileEnd(w, closedEnd, AVIERR_FILEWRITE);
}
