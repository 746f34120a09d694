// Sandrel::AddStream: fills the next slot of the stream table.
#include <algorithm>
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
// with a byte rate and a block size: without them the stream's header gets
// no usable time base and readers misread its format block, so such a
// stream is refused rather than written into a file no reader can play.
bool FormatDescribesStream(uint32_t fccType, const void *formatData,
                           int32_t formatLength) {
  const auto *format = static_cast<const uint8_t *>(formatData);
  if (fccType == kVideo) {
    constexpr auto kBitmapBytes =
        static_cast<int32_t>(sizeof(BITMAPINFOHEADER));
    return formatLength >= kBitmapBytes &&
           FormatField<uint32_t>(format, static_cast<uint32_t>(formatLength),
                                 offsetof(BITMAPINFOHEADER, biSize)) >=
               static_cast<uint32_t>(kBitmapBytes);
  }
  if (fccType == kAudio) {
    if (formatLength < kWaveFormatCoreBytes) {
      return false;
    }
    const auto size = static_cast<uint32_t>(formatLength);
    return FormatField<uint16_t>(format, size, kBlockAlignOffset) != 0 &&
           FormatField<uint32_t>(format, size, kAvgBytesPerSecOffset) != 0;
  }
  return true;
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
  if (formatLength >= 0 &&
      !FormatDescribesStream(streamHeader->fccType, formatData, formatLength)) {
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
                          "cannot add the stream",
                          "a video stream needs a BITMAPINFOHEADER, an audio "
                          "stream a wave format with a byte rate and a block "
                          "size");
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
