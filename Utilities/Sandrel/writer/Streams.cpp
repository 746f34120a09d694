// Sandrel::AddStream: fills the next slot of the stream table.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "../platform/ErrorRecord.h"
#include "../platform/HostServices.h"
#include "ChunkSizes.h"
#include "../format/HeaderReserve.h"
#include "Internals.h"
#include "WriterSide.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;
using namespace sandrel::format;

namespace {

// Reads a field of the caller's format block; a field that the block does
// not reach in full counts as 0.
template <typename T>
T FormatField(const uint8_t *format, uint32_t formatSize, size_t offset) {
  T value{};
  if (format != nullptr && offset + sizeof(T) <= formatSize) {
    std::memcpy(&value, format + offset, sizeof(T));
  }
  return value;
}

constexpr size_t kAvgBytesPerSecOffset =
    offsetof(WAVEFORMATEX, nAvgBytesPerSec);
constexpr size_t kBlockAlignOffset = offsetof(WAVEFORMATEX, nBlockAlign);
constexpr size_t kWidthOffset = offsetof(BITMAPINFOHEADER, biWidth);
constexpr size_t kHeightOffset = offsetof(BITMAPINFOHEADER, biHeight);
// The part of a WAVEFORMATEX every audio format has: up to wBitsPerSample.
constexpr int32_t kWaveFormatCoreBytes = offsetof(WAVEFORMATEX, cbSize);

// A video stream needs a BITMAPINFOHEADER and an audio stream a wave format
// with channels, a byte rate and a block size: without them the stream's
// header gets no usable time base and readers misread its format block, so
// such a stream is refused rather than written into a file no reader can
// play. Returns null, or what is wrong, naming the field.
const char *WhatFormatLacks(uint32_t fccType, const void *formatData,
                            int32_t formatLength) {
  const auto *format = static_cast<const uint8_t *>(formatData);
  if (fccType == kVideo) {
    constexpr auto kBitmapBytes =
        static_cast<int32_t>(sizeof(BITMAPINFOHEADER));
    if (formatLength < kBitmapBytes) {
      return "a video stream's format is a BITMAPINFOHEADER of 40 bytes or "
             "more, and this one is shorter";
    }
    if (FormatField<uint32_t>(format, static_cast<uint32_t>(formatLength),
                              offsetof(BITMAPINFOHEADER, biSize)) <
        static_cast<uint32_t>(kBitmapBytes)) {
      return "the video format's biSize is below 40, the size of a "
             "BITMAPINFOHEADER";
    }
    return nullptr;
  }
  if (fccType == kAudio) {
    if (formatLength < kWaveFormatCoreBytes) {
      return "an audio stream's format is a WAVEFORMATEX of 16 bytes or "
             "more, and this one is shorter";
    }
    const auto size = static_cast<uint32_t>(formatLength);
    if (FormatField<uint16_t>(format, size,
                              offsetof(WAVEFORMATEX, nChannels)) == 0) {
      return "the audio format's nChannels is 0";
    }
    if (FormatField<uint16_t>(format, size, kBlockAlignOffset) == 0) {
      return "the audio format's nBlockAlign (the bytes of one sample of "
             "every channel) is 0";
    }
    if (FormatField<uint32_t>(format, size, kAvgBytesPerSecOffset) == 0) {
      return "the audio format's nAvgBytesPerSec is 0";
    }
  }
  return nullptr;
}

// Places a copy of the caller's format block on the heap (none for an
// empty block). A negative length is a copy that cannot be made.
int32_t CopyFormat(const void *formatData, int32_t formatLength,
                   uint8_t *&format) {
  if (formatLength < 0) {
    return errors::Refuse(AVIERR_MEMORY, SANDREL_OP_BAD_ARGUMENT,
                          "cannot add the stream",
                          "the format length is negative");
  }
  format = nullptr;
  if (formatLength > 0) {
    format = static_cast<uint8_t *>(
        host::Heap().Allocate(static_cast<size_t>(formatLength)));
    if (format == nullptr) {
      return AVIERR_MEMORY;
    }
    std::memcpy(format, formatData, static_cast<size_t>(formatLength));
  }
  return 0;
}

// Fills a slot from the caller's header and the format copy. The writer
// counts dwLength itself; an audio stream's time base is its format's block
// size and byte rate, and any other stream without a rate or a scale gets
// 15 frames a second.
void FillStreamRecord(StreamRecord &slot, const AVIStreamHeader &streamHeader,
                      uint8_t *format, uint32_t formatSize) {
  slot.format = format;
  slot.formatSize = formatSize;
  std::memcpy(&slot.header, &streamHeader, sizeof slot.header);
  AVIStreamHeader &header = slot.header;
  header.dwLength = 0;
  if (header.fccType == kAudio) {
    const uint32_t blockAlign =
        FormatField<uint16_t>(format, formatSize, kBlockAlignOffset);
    header.dwSampleSize = blockAlign;
    header.dwRate =
        FormatField<uint32_t>(format, formatSize, kAvgBytesPerSecOffset);
    header.dwScale = blockAlign;
  } else {
    header.dwSampleSize = 0;
    if (header.dwRate == 0 || header.dwScale == 0) {
      header.dwRate = 15;
      header.dwScale = 1;
    }
  }
}

// Widens the main header's frame to a video stream's bitmap. The sizes are
// compared as unsigned bit patterns, so a top-down bitmap's negative height
// is taken as it stands.
void WidenFrame(MainAVIHeader &mainHeader, const StreamRecord &slot) {
  if (slot.header.fccType != kVideo) {
    return;
  }
  const auto width =
      FormatField<uint32_t>(slot.format, slot.formatSize, kWidthOffset);
  const auto height =
      FormatField<uint32_t>(slot.format, slot.formatSize, kHeightOffset);
  if (width > mainHeader.dwWidth) {
    mainHeader.dwWidth = width;
  }
  if (height > mainHeader.dwHeight) {
    mainHeader.dwHeight = height;
  }
}

} // namespace

// Whether a stream may be added now: the writer is open, the table has a
// free slot, header and format are there and describe the stream, and after
// the first Write the stream's list fits the region reserved then. Returns
// 0 or the refusal.
int32_t Internals::CheckNewStream(const Sandrel &w,
                                  const AVIStreamHeader *streamHeader,
                                  const void *formatData,
                                  int32_t formatLength) {
  if (w.lifecycle != kOpen || streamHeader == nullptr ||
      (formatData == nullptr && formatLength > 0) ||
      w.mainHeader.dwStreams >= kMaxStreams) {
    return errors::Refuse(
        AVIERR_BADPARAM,
        w.lifecycle != kOpen ? SANDREL_OP_BAD_CALL : SANDREL_OP_BAD_ARGUMENT,
        "cannot add the stream",
        w.lifecycle != kOpen                    ? "the writer is not open"
        : w.mainHeader.dwStreams >= kMaxStreams ? "16 streams are declared"
                                                : "a null header or format");
  }
  // A format block longer than a header region can hold, in the largest
  // segment there is, is refused before a byte of it is read: such a
  // length is no format's, and the caller's block is most likely far
  // shorter.
  constexpr uint64_t kLargestSegment = uint64_t{1} << 31;
  if (formatLength >= 0 &&
      uint64_t{kHeaderReserveFixed} +
              LargestStreamList(static_cast<uint32_t>(formatLength), 0) >
          kLargestSegment) {
    char reason[160];
    std::snprintf(reason, sizeof reason,
                  "a format block of %d bytes is more than a header region "
                  "can hold (a segment takes at most %llu bytes)",
                  formatLength,
                  static_cast<unsigned long long>(kLargestSegment));
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
                          "cannot add the stream", reason);
  }
  if (const char *lacking =
          formatLength >= 0 ? WhatFormatLacks(streamHeader->fccType,
                                              formatData, formatLength)
                            : nullptr) {
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
                          "cannot add the stream", lacking);
  }
  // After the first Write the stream's list must fit the region reserved
  // then, with its super index full, beside everything already held.
  const auto listFormatSize = static_cast<uint32_t>(std::max(formatLength, 0));
  if (!HeaderRegionHolds(w, StreamListByClose(w, listFormatSize), 0)) {
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_HEADER_FULL,
                          "cannot add the stream",
                          "the header region reserved at the first Write has "
                          "no room for it");
  }
  return 0;
}

int32_t Sandrel::AddStream(int32_t *streamNumber,
                           const AVIStreamHeader *streamHeader,
                           const void *formatData, int32_t formatLength) {
  if (const int32_t refused = Internals::CheckNewStream(
          *this, streamHeader, formatData, formatLength);
      refused != 0) {
    return refused;
  }
  // The number is handed out before the format copy: should the copy fail,
  // no stream bears it and the next stream added takes it.
  const uint32_t n = mainHeader.dwStreams;
  if (streamNumber != nullptr) {
    *streamNumber = static_cast<int32_t>(n);
  }
  uint8_t *format = nullptr;
  if (const int32_t copied = CopyFormat(formatData, formatLength, format);
      copied != 0) {
    return copied;
  }
  StreamRecord &slot = streams[n];
  FillStreamRecord(slot, *streamHeader, format,
                   static_cast<uint32_t>(formatLength));
  WidenFrame(mainHeader, slot);
  WriterSide &side = SideOf(index);
  side.frameBytes[n] = slot.header.fccType == kVideo
                           ? FixedFrameBytes(format, slot.formatSize)
                           : 0;
  side.wholeBlocks[n] = slot.header.fccType == kAudio &&
                        HoldsWholeBlocks(format, slot.formatSize);
  streamsEnd = streams + n + 1;
  mainHeader.dwStreams = n + 1;
  Internals::NoteStreamAdded(*this);
  Internals::MarkHeaderListsBehind(*this);
  return 0;
}
