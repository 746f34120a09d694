// Sandrel::RollOverSegment: closes the full segment and opens an 'AVIX'
// segment behind it, within the number of segments the volume allows.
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
    return AVIERR_FILEWRITE;
  }
  const uint32_t budget = SaturatingSubtract(
      segmentLimit, 40 * uint64_t{mainHeader.dwStreams} + 24);
  for (StreamRecord *slot = streams; slot != streamsEnd; ++slot) {
    slot->chunksUntilReserve = kChunksPerReserve;
  }
  if (budget < bytesNeeded) {
    return AVIERR_FILEWRITE;
  }
  if (const int32_t header = RewriteProvisionalHeader(); header != 0) {
    return header;
  }
  riffChunk.fccType = riff::FourCC("AVIX");
  if (mmmCreateChunk(hFile, &riffChunk, MMIO_CREATERIFF) != 0) {
    return AVIERR_FILEWRITE;
  }
  segmentBase = riffChunk.headerOffset;
  moviChunk.fccType = riff::FourCC("movi");
  if (mmmCreateChunk(hFile, &moviChunk, MMIO_CREATELIST) != 0) {
    return AVIERR_FILEWRITE;
  }
  segmentClosed = 0;
  segmentIndex = static_cast<uint32_t>(next);
  segmentBudget = budget;
  return 0;
}
