// Closing a segment: its 'rec ' list, one standard index chunk per stream
// when the file has several segments, the 'movi' list, 'idx1' behind the
// first segment, and the RIFF chunk.
#include <cstring>

#include "../platform/HostServices.h"
#include "../riff/HostFile.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;

namespace {

constexpr uint32_t kStandardIndexFiller = 16360;
constexpr uint32_t kStandardIndexHeader = 32;
constexpr uint32_t kNotKeyFrame = 0x80000000u;

void Put16(uint8_t *at, uint16_t value) {
  std::memcpy(at, &value, 2);
}
void Put32(uint8_t *at, uint32_t value) {
  std::memcpy(at, &value, 4);
}
void Put64(uint8_t *at, uint64_t value) {
  std::memcpy(at, &value, 8);
}

} // namespace

int32_t Sandrel::CloseSegment(bool anotherSegmentFollows) {
  if (headerReserve == 0) {
    return AVIERR_FILEWRITE;
  }
  if (recChunk.fccType != 0) {
    if (mmmAscend(hFile, &recChunk, 1) != 0) {
      return AVIERR_FILEWRITE;
    }
    index[recIndexSlot].dwChunkLength = recChunk.cksize;
    recChunk.fccType = 0;
  }
  segmentBudget = 0;
  if (segmentClosed != 0) {
    return 0;
  }
  segmentClosed = 1;

  if (anotherSegmentFollows || segmentIndex != 0) {
    for (uint32_t i = 0; i < mainHeader.dwStreams; ++i) {
      StreamRecord &slot = streams[i];
      uint32_t total = 0;
      const uint32_t n =
          FillStandardIndexEntries(slot.chunkId, nullptr, &total);
      if (n == 0) {
        continue;
      }
      if (slot.superIndexCount >= superIndexCapacity) {
        return AVIERR_FILEWRITE; // the stream's super index is full
      }
      if (slot.superIndex == nullptr) {
        slot.superIndex =
            static_cast<SandrelSuperIndexEntry *>(host::Heap().AllocateZeroed(
                size_t{superIndexCapacity} * sizeof(SandrelSuperIndexEntry)));
        if (slot.superIndex == nullptr) {
          return AVIERR_MEMORY;
        }
      }
      const uint64_t chunkBytes =
          8 * uint64_t{n} + kStandardIndexHeader + kStandardIndexFiller;
      if (chunkBytes > 0xFFFFFFFFull) {
        return AVIERR_FILEWRITE;
      }
      SandrelSuperIndexEntry &entry = slot.superIndex[slot.superIndexCount];
      if (!riff::Tell(hFile, entry.qwOffset)) {
        return AVIERR_FILEREAD;
      }
      entry.dwSize = static_cast<uint32_t>(chunkBytes);
      entry.dwDuration =
          slot.header.dwSampleSize != 0 ? total / slot.header.dwSampleSize : n;

      auto *buffer = static_cast<uint8_t *>(
          host::Heap().AllocateZeroed(static_cast<size_t>(chunkBytes)));
      if (buffer == nullptr) {
        return AVIERR_MEMORY;
      }
      Put32(buffer + 0, StandardIndexChunkId(i));
      Put32(buffer + 4, static_cast<uint32_t>(chunkBytes - 8));
      Put16(buffer + 8, 2);  // wLongsPerEntry
      buffer[10] = 0;        // bIndexSubType
      buffer[11] = 1;        // bIndexType: AVI_INDEX_OF_CHUNKS
      Put32(buffer + 12, n); // nEntriesInUse
      Put32(buffer + 16, slot.chunkId);
      Put64(buffer + 20, segmentBase);
      FillStandardIndexEntries(
          slot.chunkId,
          reinterpret_cast<uint32_t *>(buffer + kStandardIndexHeader), nullptr);
      const int32_t written =
          mmmWriteToFile(hFile, buffer, static_cast<uint32_t>(chunkBytes));
      host::Heap().Release(buffer);
      if (written != 0) {
        return AVIERR_FILEWRITE;
      }
      ++slot.superIndexCount;
    }
  }

  if (mmmAscend(hFile, &moviChunk, 1) != 0) {
    return AVIERR_FILEWRITE;
  }
  if (segmentIndex == 0) {
    if (!WriteLegacyIndex()) {
      return AVIERR_FILEWRITE;
    }
    if (!riff::Tell(hFile, firstRiffEnd)) {
      return AVIERR_FILEREAD;
    }
  }
  if (mmmAscend(hFile, &riffChunk, 1) != 0) {
    return AVIERR_FILEWRITE;
  }
  indexCount = 0;
  return 0;
}

uint32_t Sandrel::FillStandardIndexEntries(uint32_t chunkId, uint32_t *entries,
                                           uint32_t *totalSize) const {
  uint32_t count = 0;
  uint32_t total = 0;
  for (uint32_t i = 0; i < indexCount; ++i) {
    const AVIINDEXENTRY &legacy = index[i];
    if (legacy.ckid != chunkId) {
      continue;
    }
    const uint32_t size = legacy.dwChunkLength & ~kNotKeyFrame;
    total += size;
    if (entries != nullptr) {
      uint8_t *at = reinterpret_cast<uint8_t *>(entries) + 8 * size_t{count};
      Put32(at, legacy.dwChunkOffset + 8);
      Put32(at + 4, (legacy.dwFlags & AVIIF_KEYFRAME) != 0
                        ? size
                        : size | kNotKeyFrame);
    }
    ++count;
  }
  if (totalSize != nullptr) {
    *totalSize = total;
  }
  return count;
}

bool Sandrel::WriteLegacyIndex() {
  const uint32_t delta = static_cast<uint32_t>(moviChunk.headerOffset) -
                         static_cast<uint32_t>(segmentBase) + 8;
  for (uint32_t i = 0; i < indexCount; ++i) {
    index[i].dwChunkOffset -= delta;
  }
  return mmmWriteChunk(hFile, riff::FourCC("idx1"), index,
                       indexCount * uint32_t{sizeof(AVIINDEXENTRY)},
                       nullptr) == 0;
}
