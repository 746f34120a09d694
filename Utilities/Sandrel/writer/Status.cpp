// Sandrel::Status: what the writer has done so far, derived from the state
// it keeps for writing the file; the object holds nothing for it.
#include "../platform/ErrorRecord.h"
#include "Output.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;

namespace {

// A standard index chunk's bytes besides its 8-byte entries (see
// SegmentClose.cpp): the 32-byte header and the filler behind the entries.
constexpr uint32_t kStandardIndexOverhead = 32 + 16360;

} // namespace

int32_t Sandrel::Status(SandrelStatus *status) const {
  if (status == nullptr) {
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
                          "cannot report the status",
                          "the status record is null");
  }
  *status = SandrelStatus{};
  if (lifecycle != kOpen) {
    status->state = lifecycle == kConstructed ? SANDREL_STATE_NOT_OPEN
                                              : SANDREL_STATE_FINISHED;
    return 0;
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
      const uint32_t size = slot.superIndex[i].dwSize;
      chunks += size > kStandardIndexOverhead
                    ? (size - kStandardIndexOverhead) / 8
                    : 0;
    }
    // The current segment's chunks are in the legacy index, which also
    // holds the entries of 'rec ' lists; those lack the stream's digits.
    const uint32_t digits = StreamDigits(n);
    for (uint32_t i = 0; i < indexCount; ++i) {
      if ((index[i].ckid & 0xFFFF) == digits) {
        ++chunks;
      }
    }
    status->chunks[n] = chunks;
    status->lengths[n] = slot.header.dwLength;
  }

  if (const output::WriteBehindSink *behind = OutputOf(hFile).Behind()) {
    status->bytesQueued = behind->QueuedBytes();
    status->peakBytesQueued = behind->PeakQueuedBytes();
    status->oldestQueuedMicroseconds = behind->OldestAgeNanoseconds() / 1000;
  }
  if (headerReserve != 0 && !out::Tell(hFile, status->bytesWritten)) {
    return AVIERR_FILEREAD;
  }
  return 0;
}
