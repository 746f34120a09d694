// Sandrel::Close: the last segment, the final header region in the space
// reserved at the first Write, the first RIFF's size; then the file is
// closed and every buffer released, on every path.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "../markers/MarkerRecord.h"
#include "../platform/HostServices.h"
#include "../riff/HostFile.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;
using riff::FourCC;

namespace {

constexpr uint32_t kStreamHeaderBytes = 56;
constexpr uint32_t kDmlhBytes = 248;

int16_t Clamp16(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

// The 'strh' data: the stream header's first 48 bytes, then rcFrame as the
// four 16-bit values left, top, right, bottom that the file format holds.
void StreamHeaderBytes(const AVIStreamHeader &header,
                       uint8_t (&bytes)[kStreamHeaderBytes]) {
  std::memcpy(bytes, &header, offsetof(AVIStreamHeader, rcFrame));
  const int16_t frame[4] = {
      Clamp16(header.rcFrame.left), Clamp16(header.rcFrame.top),
      Clamp16(header.rcFrame.right), Clamp16(header.rcFrame.bottom)};
  std::memcpy(bytes + offsetof(AVIStreamHeader, rcFrame), frame, sizeof frame);
}

// The audio stream's duration in milliseconds, or 0 when the quotient is
// not a finite number in the 64-bit range.
uint32_t AudioMilliseconds(uint32_t sampleCount, uint32_t rate,
                           uint32_t scale) {
  const double quotient = ((static_cast<double>(sampleCount) * 1000.0) /
                           static_cast<double>(rate)) *
                          static_cast<double>(scale);
  constexpr double kLimit = 9223372036854775808.0; // 2^63
  if (!(quotient > -kLimit && quotient < kLimit)) {
    return 0;
  }
  return static_cast<uint32_t>(static_cast<int64_t>(quotient));
}

} // namespace

int32_t Sandrel::Close(uint32_t frameCount, uint32_t sampleCount) {
  if (lifecycle == kFailed) {
    // The file no longer takes writes where they belong: it is only closed.
    host::Files().CloseFile(hFile);
    hFile = INVALID_HANDLE_VALUE;
  }
  if (lifecycle != kOpen) {
    ReleaseAll();
    lifecycle = kFinished;
    return AVIERR_FILEWRITE;
  }
  lifecycle = kFinished;
  int32_t result = 0;
  if (frameCount != 0 || sampleCount != 0) {
    try {
      result = CloseSegment(false);
      if (result == 0 && staleBytes != 0) {
        // An undone write may have left bytes past the file's final end.
        result =
            riff::SeekTo(hFile, DataEnd()) && host::Files().TruncateFile(hFile)
                ? 0
                : AVIERR_FILEWRITE;
      }
      if (result == 0) {
        const uint32_t totalFrames = FinishHeaders(frameCount, sampleCount);
        result = WriteHeaderRegion(totalFrames);
      }
    } catch (...) {
      host::Files().CloseFile(hFile);
      hFile = INVALID_HANDLE_VALUE;
      ReleaseAll();
      throw;
    }
  }
  if (result != 0) {
    host::Files().CloseFile(hFile);
  } else if (!host::Files().CloseFile(hFile)) {
    result = AVIERR_FILEWRITE;
  }
  hFile = INVALID_HANDLE_VALUE;
  ReleaseAll();
  return result;
}

uint32_t Sandrel::FinishHeaders(uint32_t frameCount, uint32_t sampleCount) {
  const bool hasStream = mainHeader.dwStreams > 0;
  AVIStreamHeader *first = hasStream ? &streams[0].header : nullptr;
  mainHeader.dwMicroSecPerFrame = 0;
  if (first != nullptr && first->dwRate != 0) {
    const int64_t scale = static_cast<int32_t>(first->dwScale);
    mainHeader.dwMicroSecPerFrame = static_cast<uint32_t>(
        scale * 1000000 / static_cast<int64_t>(first->dwRate));
  }
  if (first != nullptr && first->fccType == kVideo) {
    mainHeader.dwTotalFrames = frameCount;
    first->dwLength = frameCount;
    if (mainHeader.dwStreams > 1) {
      streams[1].header.dwLength = sampleCount;
    }
  } else if (first != nullptr && first->fccType == kAudio) {
    mainHeader.dwMicroSecPerFrame = 1000;
    first->dwLength = sampleCount;
    mainHeader.dwTotalFrames =
        AudioMilliseconds(sampleCount, first->dwRate, first->dwScale);
  }
  mainHeader.dwFlags |= AVIF_HASINDEX;
  const uint32_t totalFrames = mainHeader.dwTotalFrames;
  if (hasStream && streams[0].superIndexCount != 0) {
    mainHeader.dwTotalFrames = streams[0].superIndex[0].dwDuration;
  }
  return totalFrames;
}

uint64_t Sandrel::HeaderRegionLength(uint64_t markerBytes) const {
  uint64_t length = 88;
  for (const StreamRecord *slot = streams; slot != streamsEnd; ++slot) {
    length += 84 + uint64_t{slot->formatSize} + (slot->formatSize & 1);
    if (slot->superIndexCount != 0) {
      length += 32 + 16 * uint64_t{slot->superIndexCount};
    }
  }
  if (segmentIndex != 0) {
    length += 268;
  }
  if (markerBytes != 0) {
    length += 12 + markerBytes;
  }
  return length;
}

int32_t Sandrel::WriteHeaderRegion(uint32_t totalFrames) {
  const uint64_t length = HeaderRegionLength(markers::TotalMarkerSize(markers));
  if (length + 8 > headerReserve) {
    return AVIERR_FILEWRITE;
  }
  if (!riff::Rewind(hFile)) {
    return AVIERR_FILEWRITE;
  }
  riffChunk.fccType = FourCC("AVI ");
  mmmck hdrl{};
  hdrl.fccType = FourCC("hdrl");
  if (mmmCreateChunk(hFile, &riffChunk, MMIO_CREATERIFF) != 0 ||
      mmmCreateChunk(hFile, &hdrl, MMIO_CREATELIST) != 0 ||
      mmmWriteChunk(hFile, FourCC("avih"), &mainHeader, sizeof mainHeader,
                    nullptr) != 0) {
    return AVIERR_FILEWRITE;
  }
  for (StreamRecord *slot = streams; slot != streamsEnd; ++slot) {
    if (WriteStreamList(*slot) != 0) {
      return AVIERR_FILEWRITE;
    }
  }
  if (segmentIndex != 0) {
    uint8_t dmlh[kDmlhBytes] = {};
    std::memcpy(dmlh, &totalFrames, sizeof totalFrames);
    mmmck odml{};
    odml.fccType = FourCC("odml");
    if (mmmCreateChunk(hFile, &odml, MMIO_CREATELIST) != 0 ||
        mmmWriteChunk(hFile, FourCC("dmlh"), dmlh, kDmlhBytes, nullptr) != 0) {
      return AVIERR_FILEWRITE;
    }
    odml.cksize += 8 + kDmlhBytes;
    if (mmmAscend(hFile, &odml, 0) != 0) {
      return AVIERR_FILEWRITE;
    }
  }
  if (mmmAscend(hFile, &hdrl, 1) != 0) {
    return AVIERR_FILEWRITE;
  }
  {
    std::optional<markers::MarkerPayload> payload =
        markers::BuildMarkerPayload(markers);
    if (!payload) {
      return AVIERR_FILEWRITE;
    }
    if (payload->size != 0) {
      mmmck mrks{};
      mrks.fccType = FourCC("mrks");
      if (mmmCreateChunk(hFile, &mrks, MMIO_CREATELIST) != 0 ||
          mmmWrite(hFile, &mrks, payload->bytes.get(), payload->size) != 0 ||
          mmmAscend(hFile, &mrks, 1) != 0) {
        return AVIERR_FILEWRITE;
      }
    }
  }
  mmmck filler{};
  filler.ckid = FourCC("JUNQ");
  if (mmmCreateChunk(hFile, &filler, 0) != 0 ||
      filler.headerOffset + 8 > headerReserve ||
      mmmSkip(hFile, &filler,
              static_cast<uint32_t>(headerReserve - filler.headerOffset - 8)) !=
          0 ||
      mmmAscend(hFile, &filler, 0) != 0) {
    return AVIERR_FILEWRITE;
  }
  if (!riff::SeekTo(hFile, firstRiffEnd) ||
      mmmAscend(hFile, &riffChunk, 1) != 0) {
    return AVIERR_FILEWRITE;
  }
  return 0;
}

int32_t Sandrel::WriteStreamList(StreamRecord &slot) {
  if (slot.header.dwSuggestedBufferSize < slot.maxChunkSize) {
    slot.header.dwSuggestedBufferSize = slot.maxChunkSize;
  }
  mmmck strl{};
  strl.fccType = FourCC("strl");
  uint8_t strh[kStreamHeaderBytes];
  StreamHeaderBytes(slot.header, strh);
  if (mmmCreateChunk(hFile, &strl, MMIO_CREATELIST) != 0 ||
      mmmWriteChunk(hFile, FourCC("strh"), strh, kStreamHeaderBytes, nullptr) !=
          0 ||
      mmmWriteChunk(hFile, FourCC("strf"), slot.format, slot.formatSize,
                    nullptr) != 0) {
    return AVIERR_FILEWRITE;
  }
  if (slot.superIndexCount != 0) {
    uint8_t head[24] = {};
    const uint16_t longsPerEntry = 4;
    std::memcpy(head + 0, &longsPerEntry, 2);
    head[2] = 0; // bIndexSubType
    head[3] = 0; // bIndexType: AVI_INDEX_OF_INDEXES
    std::memcpy(head + 4, &slot.superIndexCount, 4);
    std::memcpy(head + 8, &slot.chunkId, 4);
    mmmck indx{};
    indx.ckid = FourCC("indx");
    if (mmmCreateChunk(hFile, &indx, 0) != 0 ||
        mmmWrite(hFile, &indx, head, sizeof head) != 0 ||
        mmmWrite(hFile, &indx, slot.superIndex,
                 slot.superIndexCount *
                     uint32_t{sizeof(SandrelSuperIndexEntry)}) != 0 ||
        mmmAscend(hFile, &indx, 0) != 0) {
      return AVIERR_FILEWRITE;
    }
  }
  return mmmAscend(hFile, &strl, 1) != 0 ? AVIERR_FILEWRITE : 0;
}
