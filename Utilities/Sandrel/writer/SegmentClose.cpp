// Closing a segment: its 'rec ' list, one standard index chunk per stream
// when the file has several segments, the 'movi' list, 'idx1' behind the
// first segment, and the RIFF chunk.
//
// A close either completes or leaves the writer as it was: what can fail
// without writing (the super-index tables, the piece buffer) comes first,
// and a write that fails part-way sends the file position back to the end
// of the segment's data, so that the next attempt writes everything again
// in the same place. The segment counts as closed only once all of it is
// in the file.
//
// Memory: the legacy index table (16 bytes per chunk of the segment, held
// while the segment is written) and, for the close itself, one buffer of
// kPieceBytes through which every standard index chunk goes to the file;
// the super-index tables are allocated once per stream for the whole file.
#include <algorithm>
#include <bit>
#include <cstring>

#include "../platform/ErrorRecord.h"
#include "../platform/HostServices.h"
#include "Internals.h"
#include "Output.h"
#include "../format/LegacyIndex.h"
#include "../format/SegmentIndexes.h"
#include "Durability.h"
#include "WriterSide.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;

namespace {

// A standard index chunk of up to 6143 entries still goes out in a single
// write from a buffer of this size.
constexpr size_t kPieceBytes = size_t{64} << 10;
constexpr uint32_t kEntryBytes = format::kStandardIndexEntryBytes;

// A block from the heap services in force, released when it goes out of
// scope, also when the file layer throws.
class HeapBlock {
public:
  HeapBlock() = default;
  ~HeapBlock() {
    if (heap_ != nullptr) {
      heap_->Release(block_);
    }
  }
  HeapBlock(const HeapBlock &) = delete;
  HeapBlock &operator=(const HeapBlock &) = delete;

  bool Allocate(size_t bytes) {
    heap_ = &host::Heap();
    block_ = static_cast<uint8_t *>(heap_->Allocate(bytes));
    return block_ != nullptr;
  }
  uint8_t *Get() const { return block_; }

private:
  host::HeapServices *heap_ = nullptr;
  uint8_t *block_ = nullptr;
};

// 'idx1' counts offsets from the "movi" bytes, the table from segmentBase.
uint32_t LegacyIndexShift(const mmmck &movi, uint64_t segmentBase) {
  return format::LegacyIndexShift(movi.headerOffset, segmentBase);
}

void ShiftOffsets(AVIINDEXENTRY *index, uint32_t count, uint32_t back) {
  for (uint32_t i = 0; i < count; ++i) {
    index[i].dwChunkOffset -= back;
  }
}

} // namespace

int32_t Internals::CloseSegment(Sandrel &w, bool anotherSegmentFollows) {
  if (w.headerReserve == 0) {
    return errors::Refuse(AVIERR_FILEWRITE, SANDREL_OP_BAD_CALL,
                          "cannot finish the file", "no chunk was written");
  }
  if (w.segmentClosed != 0) {
    w.segmentBudget = 0;
    return 0;
  }
  const bool standardIndexes = anotherSegmentFollows || w.segmentIndex != 0;
  format::StreamEntries counts[kMaxStreams] = {};
  HeapBlock buffer;
  if (standardIndexes) {
    // Each stream's entries, whatever the codes its chunks were written
    // under: the two digits of a chunk id name the stream.
    format::CountStreamEntries(
        {w.index, w.indexCount},
        {counts, std::min<size_t>(w.mainHeader.dwStreams, kMaxStreams)});
    bool anyEntries = false;
    for (uint32_t s = 0; s < w.mainHeader.dwStreams; ++s) {
      if (counts[s].count == 0) {
        continue;
      }
      anyEntries = true;
      StreamRecord &slot = w.streams[s];
      if (slot.superIndexCount >= w.superIndexCapacity) {
        return errors::Refuse(AVIERR_FILEWRITE, SANDREL_OP_INDEX_FULL,
                              "cannot close the segment",
                              "a stream's super index is full");
      }
      if (slot.superIndex == nullptr) {
        slot.superIndex =
            static_cast<SandrelSuperIndexEntry *>(host::Heap().AllocateZeroed(
                size_t{w.superIndexCapacity} * sizeof(SandrelSuperIndexEntry)));
        if (slot.superIndex == nullptr) {
          return AVIERR_MEMORY;
        }
      }
    }
    if (anyEntries && !buffer.Allocate(kPieceBytes)) {
      return AVIERR_MEMORY;
    }
  }

  const uint64_t dataEnd = DataEnd(w);
  const mmmck openRecList = w.recChunk;
  uint64_t firstEnd = 0;
  const int32_t written =
      WriteSegmentEnd(w, standardIndexes, counts, buffer.Get(), firstEnd);
  if (written != 0) {
    // The 'rec ' list stays open; its header is written again on the next
    // attempt, and with it everything behind the data.
    w.recChunk = openRecList;
    return ReturnToFileEnd(w, dataEnd, written);
  }
  if (standardIndexes) {
    for (uint32_t s = 0; s < w.mainHeader.dwStreams; ++s) {
      if (counts[s].count != 0) {
        ++w.streams[s].superIndexCount;
      }
    }
  }
  if (w.segmentIndex == 0) {
    w.firstRiffEnd = firstEnd;
  }
  // The entries of a segment that no other follows stay, for the counts
  // Status reports (their offsets are those of 'idx1' now); a segment that
  // has standard index chunks is counted from them.
  if (standardIndexes || anotherSegmentFollows) {
    w.indexCount = 0;
  }
  w.segmentBudget = 0;
  w.segmentClosed = 1;
  return 0;
}

int32_t Internals::WriteSegmentEnd(Sandrel &w, bool standardIndexes,
                                   const format::StreamEntries *entries,
                                   uint8_t *buffer, uint64_t &firstEnd) {
  // With syncs asked for, each step is durable before the next: a power
  // cut then keeps the close up to some step and part of the next, as the
  // repair knows a close cut short.
  WriterSide &side = SideOf(w.index);
  platform::File &file = OutputOf(w.hFile).File();
  if (w.recChunk.fccType != 0) {
    if (out::Ascend(w.hFile, &w.recChunk, 1) != 0) {
      return AVIERR_FILEWRITE;
    }
    w.index[w.recIndexSlot].dwChunkLength = w.recChunk.cksize;
    w.recChunk.fccType = 0;
    uint64_t end = 0;
    if (!out::Tell(w.hFile, end) || !SyncPointAt(side, w.hFile, end)) {
      return AVIERR_FILEWRITE;
    }
  }
  if (standardIndexes) {
    for (uint32_t s = 0; s < w.mainHeader.dwStreams; ++s) {
      if (entries[s].count != 0) {
        const int32_t result =
            WriteStandardIndexChunk(w, s, entries[s], buffer);
        if (result != 0) {
          return result;
        }
        if (!SyncPoint(side, file)) {
          return AVIERR_FILEWRITE;
        }
      }
    }
  }
  if (out::Ascend(w.hFile, &w.moviChunk, 1) != 0) {
    return AVIERR_FILEWRITE;
  }
  if (uint64_t end = 0;
      w.segmentIndex == 0
          ? !out::Tell(w.hFile, end) || !SyncPointAt(side, w.hFile, end)
          : !SyncPoint(side, file)) {
    return AVIERR_FILEWRITE;
  }
  if (w.segmentIndex == 0) {
    if (!WriteLegacyIndex(w) || !SyncPoint(side, file)) {
      return AVIERR_FILEWRITE;
    }
    // From here on a failure gives the table its offsets back, for the
    // next attempt rebases them again.
    const uint32_t shift = LegacyIndexShift(w.moviChunk, w.segmentBase);
    if (!out::Tell(w.hFile, firstEnd)) {
      ShiftOffsets(w.index, w.indexCount, 0u - shift);
      return AVIERR_FILEREAD;
    }
    if (out::Ascend(w.hFile, &w.riffChunk, 1) != 0 || !SyncPoint(side, file)) {
      ShiftOffsets(w.index, w.indexCount, 0u - shift);
      return AVIERR_FILEWRITE;
    }
    return 0;
  }
  return out::Ascend(w.hFile, &w.riffChunk, 1) != 0 || !SyncPoint(side, file)
             ? AVIERR_FILEWRITE
             : 0;
}

int32_t Internals::WriteStandardIndexChunk(Sandrel &w, uint32_t stream,
                                           const format::StreamEntries &tally,
                                           uint8_t *buffer) {
  StreamRecord &slot = w.streams[stream];
  const uint32_t entries = tally.count;
  if (format::StandardIndexChunkBytes(entries) > 0xFFFFFFFFull) {
    return AVIERR_FILEWRITE;
  }
  // The entry is counted in superIndexCount only once the segment's close
  // is complete.
  uint64_t at = 0;
  if (!out::Tell(w.hFile, at)) {
    return AVIERR_FILEREAD;
  }
  slot.superIndex[slot.superIndexCount] =
      format::StandardIndexSuperEntry(at, tally, slot.header.dwSampleSize);

  // The chunk goes out in pieces of at most kPieceBytes, with exactly the
  // bytes it has when assembled whole: header, entries, zero filler.
  format::EncodeStandardIndexHeader(
      format::WritersStandardIndexHeader(stream, entries, slot.chunkId,
                                         w.segmentBase),
      {buffer, kPieceBytes});
  size_t used = format::kStandardIndexHeaderBytes;
  auto flush = [&] {
    const bool ok =
        out::WriteToFile(w.hFile, buffer, static_cast<uint32_t>(used)) == 0;
    used = 0;
    return ok;
  };
  const std::span<const AVIINDEXENTRY> table(w.index, w.indexCount);
  size_t cursor = 0;
  uint32_t remaining = entries;
  while (remaining > 0) {
    const auto room = static_cast<uint32_t>((kPieceBytes - used) / kEntryBytes);
    if (room == 0) {
      if (!flush()) {
        return AVIERR_FILEWRITE;
      }
      continue;
    }
    const uint32_t filled = format::EncodeStandardIndexEntries(
        table, stream, cursor,
        {buffer + used, size_t{kEntryBytes} * std::min(room, remaining)});
    if (filled == 0) {
      return AVIERR_FILEWRITE; // the table holds fewer entries than counted
    }
    used += size_t{kEntryBytes} * filled;
    remaining -= filled;
  }
  size_t zeros = format::kStandardIndexFillerBytes;
  while (zeros > 0) {
    const size_t take = std::min(kPieceBytes - used, zeros);
    std::memset(buffer + used, 0, take);
    used += take;
    zeros -= take;
    if (used == kPieceBytes && !flush()) {
      return AVIERR_FILEWRITE;
    }
  }
  if (used != 0 && !flush()) {
    return AVIERR_FILEWRITE;
  }
  return 0;
}

bool Internals::WriteLegacyIndex(Sandrel &w) {
  // The table goes out as it is stored, without a copy: on a
  // little-endian machine its entries are 'idx1''s bytes, those that
  // format::EncodeLegacyIndex gives.
  static_assert(std::endian::native == std::endian::little);
  const uint32_t shift = LegacyIndexShift(w.moviChunk, w.segmentBase);
  ShiftOffsets(w.index, w.indexCount, shift);
  if (out::WriteChunk(w.hFile, format::kIdx1, w.index,
                      w.indexCount * format::kLegacyEntryBytes, nullptr) != 0) {
    ShiftOffsets(w.index, w.indexCount, 0u - shift);
    return false;
  }
  return true;
}
