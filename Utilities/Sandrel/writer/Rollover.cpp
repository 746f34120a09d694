// Sandrel::RollOverSegment: closes the full segment and opens an 'AVIX'
// segment behind it, within the number of segments the volume allows.
#include <cinttypes>
#include <cstdio>

#include "../platform/ErrorRecord.h"
#include "LimitText.h"
#include "Output.h"
#include "Durability.h"
#include "WriterSide.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;

int32_t Sandrel::RollOverSegment(uint64_t bytesNeeded) {
  const uint64_t next = uint64_t{segmentIndex} + 1;
  const bool anotherAllowed = next < maxSegments;
  const int32_t closed = CloseSegment(anotherAllowed);
  if (closed != 0) {
    return closed;
  }
  if (!anotherAllowed) {
    char reason[200];
    if (maxSegments == 0) {
      // One segment, as large as the file may be.
      char limit[128];
      std::snprintf(reason, sizeof reason, "the file would outgrow %s",
                    DescribeFileLimit(segmentLimit, limit, sizeof limit));
    } else {
      std::snprintf(reason, sizeof reason,
                    "the file has all the %" PRIu32 " segments that its "
                    "volume and dwTotalFrames (%" PRIu32 ") allow",
                    maxSegments,
                    static_cast<uint32_t>(mainHeader.dwTotalFrames));
    }
    return errors::Refuse(AVIERR_FILEWRITE, SANDREL_OP_SEGMENT_LIMIT,
                          "cannot begin a new segment", reason);
  }
  const uint32_t budget = SaturatingSubtract(
      segmentLimit, 40 * uint64_t{mainHeader.dwStreams} + 24);
  for (StreamRecord *slot = streams; slot != streamsEnd; ++slot) {
    slot->chunksUntilReserve = kChunksPerReserve;
  }
  if (budget < bytesNeeded) {
    return errors::Refuse(AVIERR_FILEWRITE, SANDREL_OP_CHUNK_TOO_LARGE,
                          "cannot write the chunk",
                          "it does not fit into a segment");
  }
  return OpenNextSegment(static_cast<uint32_t>(next), budget);
}

int32_t Sandrel::OpenNextSegment(uint32_t next, uint32_t budget) {
  const uint64_t closedEnd = DataEnd();
  // The closed segment is durable, with syncs asked for, before the lists
  // are rewritten, marked at its end so that whatever a power cut keeps of
  // the next segment's first writes, the repair finds it ended there.
  if (!SyncPointAt(SideOf(index), hFile, closedEnd)) {
    return ReturnToFileEnd(closedEnd, AVIERR_FILEWRITE);
  }
  // The header lists as they stand go first; the position returns to the
  // closed segment's end whatever happened there.
  if (const int32_t header = RewriteProvisionalHeader(); header != 0) {
    return ReturnToFileEnd(closedEnd, header);
  }
  const mmmck closedRiff = riffChunk;
  const mmmck closedMovi = moviChunk;
  const uint64_t closedBase = segmentBase;
  riffChunk.fccType = riff::FourCC("AVIX");
  if (out::CreateChunk(hFile, &riffChunk, MMIO_CREATERIFF) == 0) {
    segmentBase = riffChunk.headerOffset;
    moviChunk.fccType = riff::FourCC("movi");
    // With syncs asked for, the new segment's heads are durable before any
    // of its data is written.
    if (out::CreateChunk(hFile, &moviChunk, MMIO_CREATELIST) == 0 &&
        SyncPoint(SideOf(index), OutputOf(hFile).Sink())) {
      segmentClosed = 0;
      segmentIndex = next;
      segmentBudget = budget;
      return 0;
    }
  }
  // No 'AVIX' without its 'movi' list stays behind, and no part of one: the
  // writer keeps the closed segment as its last, and the next attempt
  // starts again where that segment ends.
  riffChunk = closedRiff;
  moviChunk = closedMovi;
  segmentBase = closedBase;
  return ReturnToFileEnd(closedEnd, AVIERR_FILEWRITE);
}
