// Sandrel::Write and its short path: the usual chunk of a segment under
// way, once the long path (ChunkWriting.cpp) has settled what every such
// chunk would check again: that the segment's budget, the room reserved on
// the volume and the index table all hold it, that no 'rec ' list is to be
// opened, that the header lists are up to date, and that the file is far
// from the volume's largest file. Those checks come down to one comparison
// with segmentBudget (WriterSide::shortPathFloor); the chunk goes to the
// file in one step (a gathered write of header, data and pad byte, which a
// write buffer copies at once) and its index entry into the
// table, which has room for it. Every other chunk, and every chunk that
// changes what was settled (a rollover, a standard index allowance, a
// stream's first chunk, a failure), takes the long path, which settles the
// short path again after it. Both paths leave the same file and the same
// state.
#include <algorithm>

#include "ChunkAccounting.h"
#include "Internals.h"
#include "../format/ChunkHeader.h"
#include "Output.h"
#include "RoomAhead.h"
#include "WriterSide.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;
using namespace sandrel::format;

int32_t Sandrel::Write(int32_t stream, const void *data, uint32_t size,
                       uint16_t twoCC, uint32_t flags) {
  if (lifecycle != kOpen || size == 0 ||
      static_cast<uint32_t>(stream) >= mainHeader.dwStreams) {
    return Internals::WriteLong(*this, stream, data, size, twoCC, flags);
  }
  WriterSide &side = SideOf(index);
  StreamRecord &slot = streams[stream];
  const uint64_t needed = uint64_t{size} + kChunkAllowance;
  const uint32_t frameBytes = side.frameBytes[stream];
  if (!side.shortPathReady || data == nullptr || slot.chunksUntilReserve <= 0 ||
      slot.chunkId == 0 || (frameBytes != 0 && size != frameBytes) ||
      needed > uint64_t{segmentBudget} - side.shortPathFloor) {
    return Internals::WriteLong(*this, stream, data, size, twoCC, flags);
  }
  // An audio chunk's blocks, worked out once for each new length; a length
  // that is no whole number of blocks of a sample format goes to the long
  // path, which refuses it. The length kept may be one the long path took
  // under another code (a part block as "dc"), so a kept length is tested
  // again, by a product rather than a division.
  const uint32_t sampleSize = slot.header.dwSampleSize;
  if (sampleSize != 0) {
    if (side.lastLength[stream] != size) {
      if (side.wholeBlocks[stream] && size % sampleSize != 0) {
        return Internals::WriteLong(*this, stream, data, size, twoCC, flags);
      }
      side.lastLength[stream] = size;
      side.lastSamples[stream] = size / sampleSize;
    } else if (side.wholeBlocks[stream] &&
               uint64_t{side.lastSamples[stream]} * sampleSize != size) {
      return Internals::WriteLong(*this, stream, data, size, twoCC, flags);
    }
  }
  Output &output = OutputOf(hFile);
  const uint64_t at = output.position;
  // Header lists waiting for the buffer's next flush go before a chunk
  // that would make it.
  if (side.headerListsBehind &&
      Internals::HeaderListsDue(*this, at, ChunkSpan(size))) {
    return Internals::WriteLong(*this, stream, data, size, twoCC, flags);
  }
  const uint32_t ckid = DataChunkId(static_cast<uint32_t>(stream), twoCC);
  uint8_t header[kChunkHeaderBytes];
  PutChunkHeader(header, ckid, size);
  // The pad byte behind an odd length is passed over, which leaves the
  // zero of a fresh file; where an undone write has been, it is written.
  static constexpr uint8_t kPad = 0;
  const platform::Piece pieces[] = {{header, 8}, {data, size}, {&kPad, 1}};
  const bool writePad = (size & 1) != 0 && (staleBytes & kStaleData) != 0;
  if (!output.File().WriteGathered(at, {pieces, writePad ? 3u : 2u}))
      [[unlikely]] {
    side.shortPathReady = false;
    return Internals::ReturnToFileEnd(*this, Internals::DataEnd(*this),
                                      AVIERR_FILEWRITE);
  }
  output.position = at + ChunkSpan(size);
  Internals::CountChunk(*this, slot, static_cast<uint32_t>(stream), ckid, at,
                        size, flags, needed, slot.chunksUntilReserve - 1);
  return 0;
}

void Internals::SettleShortPath(Sandrel &w) {
  WriterSide &side = SideOf(w.index);
  side.shortPathReady = false;
  const Output &output = OutputOf(w.hFile);
  const bool recListDue =
      (w.mainHeader.dwFlags & format::kIsInterleaved) != 0 &&
      w.recChunk.fccType == 0;
  // Writing behind or with syncs every chunk takes the long path; so does a
  // segment near the volume's limit. Header lists to catch up wait for the
  // write buffer's next flush (Write checks for it).
  if (w.lifecycle != kOpen || output.Behind() != nullptr ||
      side.options.syncMilliseconds != 0 || w.segmentClosed != 0 ||
      w.headerReserve == 0 || recListDue ||
      w.segmentBase + kSegmentReach > VolumeLimit(w)) {
    return;
  }
  const uint64_t end = DataEnd(w);
  if (output.position != end) {
    return;
  }
  // Every short chunk takes its length + 32 from the budget: that much
  // also covers what it adds to the file with its index entries (header,
  // pad byte, at most 16 bytes of index per entry), and each entry.
  uint64_t credit = w.segmentBudget;
  credit = std::min(credit, kChunkAllowance *
                                (uint64_t{w.indexCapacity} - w.indexCount));
  if (side.room != kRoomNone) {
    const uint64_t closedEnd =
        end + CloseGrowth(w, w.segmentIndex != 0, w.indexCount) +
        RepairRoom(side.headerSpan);
    if (closedEnd >= side.reservedEnd) {
      return;
    }
    credit = std::min(credit, side.reservedEnd - closedEnd);
  }
  side.shortPathFloor = static_cast<uint32_t>(w.segmentBudget - credit);
  side.shortPathReady = true;
}
