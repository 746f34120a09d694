// Sandrel::Close: the last segment, the final header region in the space
// reserved at the first Write, the first RIFF's size; then the file is
// closed and every buffer released, on every path.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "../markers/MarkerRecord.h"
#include "../platform/ErrorRecord.h"
#include "../platform/HostServices.h"
#include "Internals.h"
#include "Output.h"
#include "WriterSide.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;

int32_t Sandrel::Close(uint32_t frameCount, uint32_t sampleCount) {
  if (lifecycle == kOpen || lifecycle == kFailed) {
    // Writing behind, the thread that writes the file failed: the file is
    // only closed, and Close reports that failure.
    if (const output::WriteBehindFile *behind = OutputOf(hFile).Behind();
        behind != nullptr && behind->Failed()) {
      const SandrelError failure = behind->Failure();
      out::Close(hFile);
      hFile = INVALID_HANDLE_VALUE;
      Internals::ReleaseAll(*this);
      lifecycle = kFinished;
      errors::Restore(failure);
      return AVIERR_FILEWRITE;
    }
  }
  if (lifecycle == kFailed) {
    // The file no longer takes writes where they belong: it is only closed.
    out::Close(hFile);
    hFile = INVALID_HANDLE_VALUE;
  }
  if (lifecycle != kOpen) {
    // A writer that failed for good reports the write that failed; one
    // never opened, or closed before, reports a call out of order.
    const uint8_t was = lifecycle;
    Internals::ReleaseAll(*this);
    lifecycle = kFinished;
    return was == kFailed
               ? errors::Refuse(AVIERR_FILEWRITE, SANDREL_OP_BAD_CALL,
                                "cannot finish the file",
                                "the writer failed before; the file is "
                                "closed unfinished")
               : errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_CALL,
                                "cannot finish the file",
                                "the writer is not open");
  }
  // A recording in which no chunk was written ends as an AVI file of its
  // streams without frames, which every reader opens, rather than as an
  // empty file none opens: the region is reserved now, and the counts are
  // 0, for no chunk holds anything they could count.
  const bool noChunk = headerReserve == 0;
  if (noChunk) {
    frameCount = 0;
    sampleCount = 0;
    mainHeader.dwTotalFrames = 0; // what a file of no stream keeps
  }
  lifecycle = kFinished;
  int32_t result = 0;
  if (frameCount != 0 || sampleCount != 0 || noChunk) {
    try {
      if (noChunk) {
        result = Internals::ReserveHeaderRegion(*this);
      }
      if (result == 0) {
        result = Internals::CloseSegment(*this, false);
      }
      if (result == 0 &&
          ((staleBytes & kStaleData) != 0 ||
           SideOf(index).reservedEnd > Internals::DataEnd(*this))) {
        // An undone write may have left bytes past the file's final end,
        // and the room reserved ahead is given back: the file ends at its
        // last byte.
        result = out::SeekTo(hFile, Internals::DataEnd(*this)) &&
                         out::Truncate(hFile)
                     ? 0
                     : AVIERR_FILEWRITE;
      }
      if (result == 0) {
        result = Internals::WriteFinalHeaders(*this, frameCount, sampleCount);
      }
    } catch (...) {
      out::Close(hFile);
      hFile = INVALID_HANDLE_VALUE;
      Internals::ReleaseAll(*this);
      lifecycle = kFinished;
      throw;
    }
  }
  if (result != 0) {
    out::Close(hFile);
  } else if (!out::Close(hFile)) {
    result = AVIERR_FILEWRITE;
  }
  hFile = INVALID_HANDLE_VALUE;
  Internals::ReleaseAll(*this);
  // A failure on the way may have marked the writer failed; it is finished
  // now, whatever happened, and keeps nothing more.
  lifecycle = kFinished;
  return result;
}
