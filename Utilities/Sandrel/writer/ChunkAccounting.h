// What a data chunk that is complete in the file changes in the writer,
// written once for Write's short path (ShortChunk.cpp) and its long one
// (FinishChunk, ChunkWriting.cpp): its index entry, the budget it takes,
// its stream's countdown to the next standard index allowance, the
// stream's length and largest chunk, and the suggested buffer size.
#pragma once

#include "Internals.h"
#include "WriterSide.h"
#include "WriterState.h"

namespace sandrel::writer {

inline void Internals::CountChunk(Sandrel &w, StreamRecord &slot,
                                  uint32_t stream, uint32_t ckid, uint64_t at,
                                  uint32_t size, uint32_t flags,
                                  uint64_t needed, int32_t countdown) {
  // The table has room for the entry: both paths made it beforehand.
  AVIINDEXENTRY &entry = w.index[w.indexCount++];
  entry.ckid = ckid;
  entry.dwFlags = flags;
  entry.dwChunkOffset = static_cast<uint32_t>(at - w.segmentBase);
  entry.dwChunkLength = size;
  w.segmentBudget = SaturatingSubtract(w.segmentBudget, needed);
  slot.chunksUntilReserve = countdown;
  if ((flags & format::kNoTime) == 0) {
    const uint32_t sampleSize = slot.header.dwSampleSize;
    if (sampleSize == 0) {
      ++slot.header.dwLength;
    } else {
      // Chunks of one length are not divided again.
      WriterSide &side = SideOf(w.index);
      if (side.lastLength[stream] != size) {
        side.lastLength[stream] = size;
        side.lastSamples[stream] = size / sampleSize;
      }
      slot.header.dwLength += side.lastSamples[stream];
    }
  }
  if (size > slot.maxChunkSize) {
    slot.maxChunkSize = size;
    if (size > w.mainHeader.dwSuggestedBufferSize) {
      w.mainHeader.dwSuggestedBufferSize = size;
    }
  }
}

} // namespace sandrel::writer
