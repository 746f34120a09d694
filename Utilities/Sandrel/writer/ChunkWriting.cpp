// Sandrel::Write: data chunks, the header region reserved before the first
// of them, the segment's space budget and the legacy index table.
#include "../markers/MarkerRecord.h"
#include "../platform/HostServices.h"
#include "../riff/HostFile.h"
#include "HeaderReserve.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;

namespace {

constexpr uint64_t kChunkAllowance = 32;
constexpr uint64_t kIndexAllowance = 16384;
constexpr uint64_t kRecListAllowance = 28;

// Grows the legacy index table by one step with a single reallocation that
// keeps its entries; false, with the table unchanged, when it cannot.
bool GrowIndexTable(AVIINDEXENTRY *&index, uint32_t &capacity) {
  const uint64_t grownCapacity = uint64_t{capacity} + kIndexGrowth;
  if (grownCapacity > 0xFFFFFFFFull) {
    return false;
  }
  void *grown = host::Heap().Reallocate(
      index, static_cast<size_t>(grownCapacity) * sizeof(AVIINDEXENTRY));
  if (grown == nullptr) {
    return false;
  }
  index = static_cast<AVIINDEXENTRY *>(grown);
  capacity = static_cast<uint32_t>(grownCapacity);
  return true;
}

} // namespace

int32_t Sandrel::Write(int32_t stream, const void *data, uint32_t size,
                       uint16_t twoCC, uint32_t flags) {
  if (lifecycle != kOpen || (data == nullptr && size != 0)) {
    return AVIERR_BADPARAM;
  }
  mmmck chunk{};
  const int32_t prepared = PrepareChunk(stream, size, twoCC, chunk);
  if (prepared != 0) {
    return prepared;
  }
  if (size == 0 && twoCC == kWaveBytes) {
    return 0;
  }
  segmentBudget = SaturatingSubtract(segmentBudget, size);
  if (mmmWrite(hFile, &chunk, data, size) != 0) {
    return AVIERR_FILEWRITE;
  }
  return FinishChunk(stream, flags, chunk);
}

int32_t Sandrel::PrepareChunk(int32_t stream, uint32_t size, uint16_t twoCC,
                              mmmck &chunk) {
  if (stream < 0 || static_cast<uint32_t>(stream) >= mainHeader.dwStreams) {
    return AVIERR_BADPARAM;
  }
  if (headerReserve == 0) {
    const int32_t reserved = ReserveHeaderRegion();
    if (reserved != 0) {
      return reserved;
    }
  }
  if (size == 0 && twoCC == kWaveBytes) {
    return 0;
  }
  StreamRecord &slot = streams[stream];
  uint64_t needed = uint64_t{size} + kChunkAllowance;
  if (--slot.chunksUntilReserve < 0) {
    slot.chunksUntilReserve = kChunksPerReserve;
    needed += kIndexAllowance;
  }
  const bool interleaved = (mainHeader.dwFlags & AVIF_ISINTERLEAVED) != 0;
  if (interleaved && recChunk.fccType == 0) {
    needed += kRecListAllowance;
    for (const StreamRecord *other = streams; other != streamsEnd; ++other) {
      if (other != &slot) {
        needed += 2 * uint64_t{other->maxChunkSize};
      }
    }
  }
  if (needed > segmentBudget) {
    const int32_t rolled = RollOverSegment(needed);
    if (rolled != 0) {
      return rolled;
    }
  }
  if (interleaved && recChunk.fccType == 0) {
    // The list's index entry is made room for first: a list is never open
    // without its entry, which the segment's close completes.
    if (indexCount == indexCapacity && !GrowIndexTable(index, indexCapacity)) {
      return AVIERR_MEMORY;
    }
    recChunk.fccType = riff::FourCC("rec ");
    if (mmmCreateChunk(hFile, &recChunk, MMIO_CREATELIST) != 0) {
      // No list was opened: the next chunk tries again rather than having
      // the segment's close patch a header that is not there.
      recChunk.fccType = 0;
      return AVIERR_FILEWRITE;
    }
    segmentBudget = SaturatingSubtract(segmentBudget, kRecListAllowance);
    recIndexSlot = indexCount;
    if (!AppendIndexEntry(recChunk, AVIIF_LIST)) {
      return AVIERR_MEMORY;
    }
  }
  chunk.ckid = DataChunkId(static_cast<uint32_t>(stream), twoCC);
  slot.chunkId = chunk.ckid;
  if (mmmCreateChunk(hFile, &chunk, 0) != 0) {
    return AVIERR_FILEWRITE;
  }
  segmentBudget = SaturatingSubtract(segmentBudget, needed - size);
  return 0;
}

int32_t Sandrel::ReserveHeaderRegion() {
  uint64_t reserve = kHeaderReserveFixed;
  for (StreamRecord *slot = streams; slot != streamsEnd; ++slot) {
    reserve += StreamReserve(slot->formatSize, superIndexCapacity);
    slot->chunksUntilReserve = kChunksPerReserve;
  }
  reserve += markers::TotalMarkerSize(markers);
  // The region and the first segment's own overhead must fit the segment.
  const uint64_t overhead = 40 * uint64_t{mainHeader.dwStreams} + 20;
  if (reserve > segmentLimit || overhead > segmentLimit - reserve) {
    return AVIERR_FILEWRITE;
  }
  // Start from the file's beginning, so that a retry after a failed write
  // lays the region out in the same place. The provisional header lists
  // fill the region from the start; 'movi' begins where it ends.
  riffChunk.fccType = riff::FourCC("JUNQ");
  if (!riff::Rewind(hFile) ||
      mmmCreateChunk(hFile, &riffChunk, MMIO_CREATERIFF) != 0) {
    return AVIERR_FILEWRITE;
  }
  const int32_t provisional =
      WriteProvisionalHeader(static_cast<uint32_t>(reserve), false);
  if (provisional != 0) {
    return provisional;
  }
  if (mmmSkip(hFile, &riffChunk, static_cast<uint32_t>(reserve - 12)) != 0) {
    return AVIERR_FILEWRITE;
  }
  moviChunk.fccType = riff::FourCC("movi");
  if (mmmCreateChunk(hFile, &moviChunk, MMIO_CREATELIST) != 0) {
    return AVIERR_FILEWRITE;
  }
  headerReserve = static_cast<uint32_t>(reserve);
  segmentBudget = static_cast<uint32_t>(segmentLimit - overhead - reserve);
  return 0;
}

int32_t Sandrel::FinishChunk(int32_t stream, uint32_t flags, mmmck &chunk) {
  if (mmmAscend(hFile, &chunk, 1) != 0) {
    return AVIERR_FILEWRITE;
  }
  const uint32_t length = chunk.cksize;
  StreamRecord &slot = streams[stream];
  if ((flags & AVIIF_NO_TIME) == 0) {
    slot.header.dwLength +=
        slot.header.dwSampleSize != 0 ? length / slot.header.dwSampleSize : 1;
  }
  if (!AppendIndexEntry(chunk, flags)) {
    return AVIERR_MEMORY;
  }
  if (length > slot.maxChunkSize) {
    slot.maxChunkSize = length;
    if (length > mainHeader.dwSuggestedBufferSize) {
      mainHeader.dwSuggestedBufferSize = length;
    }
  }
  return 0;
}

bool Sandrel::AppendIndexEntry(const mmmck &chunk, uint32_t flags) {
  if (indexCount == indexCapacity && !GrowIndexTable(index, indexCapacity)) {
    return false;
  }
  AVIINDEXENTRY &entry = index[indexCount++];
  entry.ckid = chunk.ckid == riff::kList ? chunk.fccType : chunk.ckid;
  entry.dwFlags = flags;
  entry.dwChunkOffset = static_cast<uint32_t>(chunk.headerOffset - segmentBase);
  entry.dwChunkLength = chunk.cksize;
  return true;
}
