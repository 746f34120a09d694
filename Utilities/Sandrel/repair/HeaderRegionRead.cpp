#include "HeaderRegionRead.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <new>

#include "../format/ChunkHeader.h"
#include "../format/ChunkIds.h"
#include "../format/MainHeader.h"
#include "../format/MarkerList.h"
#include "../format/OdmlHeader.h"
#include "../format/StreamHeader.h"
#include "../format/SuperIndex.h"
#include "../format/HeaderLayout.h"
#include "LittleEndian.h"
#include "MarkerListCheck.h"

namespace sandrel::repair {
namespace {

using namespace sandrel::format;

// A filler or marker list larger than this is not the writer's.
constexpr uint64_t kLargestRegion = uint64_t{1} << 31;

struct ChunkHead {
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t type = 0; // of a LIST
};

class RegionReader {
public:
  RegionReader(platform::File &file, uint64_t fileSize)
      : file_(file), size_(fileSize) {}
  uint64_t FileSize() const { return size_; }
  /// Bytes that stand for the file's from the header lists on: a head copy.
  void Overlay(std::span<const uint8_t> head) { overlay_ = head; }

  // Reads length bytes at offset; Damaged when they lie past the end.
  HeaderResult Bytes(uint64_t offset, void *out, size_t length) {
    if (offset > size_ || length > size_ - offset) {
      return HeaderResult::Damaged;
    }
    if (!file_.Read(offset, out, length)) {
      return HeaderResult::IoError;
    }
    const uint64_t overlayEnd = kHeaderListOffset + uint64_t{overlay_.size()};
    const uint64_t from = std::max<uint64_t>(offset, kHeaderListOffset);
    const uint64_t to = std::min<uint64_t>(offset + length, overlayEnd);
    if (from < to) {
      std::memcpy(static_cast<uint8_t *>(out) + (from - offset),
                  overlay_.data() + (from - kHeaderListOffset),
                  static_cast<size_t>(to - from));
    }
    return HeaderResult::Read;
  }

  HeaderResult Head(uint64_t offset, ChunkHead &head, bool list) {
    uint8_t bytes[kListHeaderBytes];
    const HeaderResult got =
        Bytes(offset, bytes, list ? kListHeaderBytes : kChunkHeaderBytes);
    if (got != HeaderResult::Read) {
      return got;
    }
    head.id = Get32(bytes);
    head.size = Get32(bytes + 4);
    head.type = list ? Get32(bytes + 8) : 0;
    return HeaderResult::Read;
  }

private:
  platform::File &file_;
  uint64_t size_;
  std::span<const uint8_t> overlay_;
};

#define SANDREL_READ(expression)                                               \
  do {                                                                         \
    const HeaderResult result_ = (expression);                                 \
    if (result_ != HeaderResult::Read) {                                       \
      return result_;                                                          \
    }                                                                          \
  } while (false)

HeaderResult ReadStreamList(RegionReader &reader, uint64_t at, uint64_t end,
                            ProvisionalStream &stream) {
  ChunkHead head;
  SANDREL_READ(reader.Head(at, head, false));
  if (head.id != kStrh || head.size != kStreamHeaderBytes) {
    return HeaderResult::Damaged;
  }
  SANDREL_READ(reader.Bytes(at + 8, stream.strh, kStreamHeaderBytes));
  at += 8 + kStreamHeaderBytes;
  SANDREL_READ(reader.Head(at, head, false));
  if (head.id != kStrf || at + 8 + head.size > end) {
    return HeaderResult::Damaged;
  }
  stream.format.resize(head.size);
  if (head.size != 0) {
    SANDREL_READ(reader.Bytes(at + 8, stream.format.data(), head.size));
  }
  // What AddStream takes: a rate and a scale, a video format that is a
  // BITMAPINFOHEADER, an audio one that is a WAVEFORMATEX.
  const std::vector<uint8_t> &format = stream.format;
  if (Get32(stream.strh + kStreamScaleOffset) == 0 ||
      Get32(stream.strh + kStreamRateOffset) == 0 ||
      (stream.Type() == kVideoStream &&
       (format.size() < 40 || Get32(format.data()) < 40)) ||
      (stream.Type() == kAudioStream && format.size() < 16)) {
    return HeaderResult::Damaged;
  }
  at += ChunkSpan(head.size);
  if (at < end) {
    SANDREL_READ(reader.Head(at, head, false));
    if (head.id != kIndx || head.size < kSuperIndexHeaderBytes ||
        at + 8 + head.size != end) {
      return HeaderResult::Damaged;
    }
    uint8_t indx[kSuperIndexHeaderBytes];
    SANDREL_READ(reader.Bytes(at + 8, indx, sizeof indx));
    SuperIndexHeader super;
    DecodeSuperIndexHeader(indx, super);
    const uint32_t inUse = super.entriesInUse;
    if (!IsWritersSuperIndex(super) ||
        head.size != SuperIndexDataBytes(inUse) || inUse == 0) {
      return HeaderResult::Damaged;
    }
    stream.indexChunkId = super.chunkId;
    std::vector<uint8_t> entries(kSuperIndexEntryBytes * size_t{inUse});
    SANDREL_READ(reader.Bytes(at + 8 + kSuperIndexHeaderBytes, entries.data(),
                              entries.size()));
    std::span<const uint8_t> rest(entries);
    for (uint32_t i = 0; i < inUse; ++i) {
      SandrelSuperIndexEntry entry{};
      DecodeSuperIndexEntry(rest, entry);
      rest = rest.subspan(kSuperIndexEntryBytes);
      stream.superIndex.push_back(
          {entry.qwOffset, entry.dwSize, entry.dwDuration});
    }
    at = end;
  }
  return at == end ? HeaderResult::Read : HeaderResult::Damaged;
}

// The 'mrks' list at `at`, of the size declared: its LIST 'mark' chunks
// are read one by one, each checked whole. The list ends behind the last of
// them; when that is not where its size says, the size is not taken unless
// the filler begins there (the size alone was damaged). at moves behind
// the list.
HeaderResult ReadMarkers(RegionReader &reader, uint64_t &at, uint32_t declared,
                         ProvisionalHeader &region) {
  uint64_t end = at + kListHeaderBytes;
  std::vector<uint8_t> marker;
  for (;;) {
    ChunkHead head;
    const HeaderResult got = reader.Head(end, head, true);
    if (got == HeaderResult::IoError) {
      return got;
    }
    if (got != HeaderResult::Read || head.id != kList || head.type != kMark ||
        (head.size & 1) != 0 || head.size > kLargestRegion ||
        end + 8 + uint64_t{head.size} > reader.FileSize()) {
      break;
    }
    marker.resize(8 + size_t{head.size});
    SANDREL_READ(reader.Bytes(end, marker.data(), marker.size()));
    if (!IsWholeMarker(marker)) {
      break;
    }
    region.markerPayload.insert(region.markerPayload.end(), marker.begin(),
                                marker.end());
    end += marker.size();
  }
  if (end != at + ChunkSpan(declared)) {
    ChunkHead next;
    SANDREL_READ(reader.Head(end, next, false));
    if (next.id != kUnfinished) {
      return HeaderResult::Damaged;
    }
  }
  region.hasMarkers = true;
  at = end;
  return HeaderResult::Read;
}

HeaderResult ReadRegion(RegionReader &reader, ProvisionalHeader &region) {
  ChunkHead hdrl;
  SANDREL_READ(reader.Head(kHeaderListOffset, hdrl, true));
  // The list's size counts from behind its size field.
  const uint64_t hdrlBody = kHeaderListOffset + kChunkHeaderBytes;
  if (hdrl.id != kList || hdrl.type != kHdrl || hdrl.size < 4 ||
      hdrl.size > kLargestRegion ||
      hdrlBody + uint64_t{hdrl.size} > reader.FileSize()) {
    return HeaderResult::Damaged;
  }
  const uint64_t hdrlEnd = hdrlBody + uint64_t{hdrl.size};
  ChunkHead head;
  SANDREL_READ(reader.Head(kMainHeaderChunkOffset, head, false));
  if (head.id != kAvih || head.size != kMainHeaderBytes) {
    return HeaderResult::Damaged;
  }
  uint8_t avih[kMainHeaderBytes];
  SANDREL_READ(reader.Bytes(kMainHeaderOffset, avih, sizeof avih));
  DecodeMainHeader(avih, region.main);
  if (region.main.dwStreams > format::kMaxStreamCount) {
    return HeaderResult::Damaged;
  }
  uint64_t at = kStreamListsOffset;
  for (uint32_t i = 0; i < region.main.dwStreams; ++i) {
    SANDREL_READ(reader.Head(at, head, true));
    const uint64_t end = at + 8 + uint64_t{head.size};
    if (head.id != kList || head.type != kStrl || end > hdrlEnd) {
      return HeaderResult::Damaged;
    }
    region.streams.emplace_back();
    SANDREL_READ(ReadStreamList(reader, at + kListHeaderBytes, end,
                                region.streams.back()));
    at = end;
  }
  if (at < hdrlEnd) {
    SANDREL_READ(reader.Head(at, head, true));
    if (head.id != kList || head.type != kOdml ||
        head.size != kOdmlListBytes - kChunkHeaderBytes ||
        at + kOdmlListBytes != hdrlEnd) {
      return HeaderResult::Damaged;
    }
    ChunkHead dmlh;
    SANDREL_READ(reader.Head(at + kListHeaderBytes, dmlh, false));
    uint8_t data[kDmlhBytes];
    SANDREL_READ(reader.Bytes(at + kListHeaderBytes + kChunkHeaderBytes, data,
                              sizeof data));
    if (dmlh.id != kDmlh || dmlh.size != kDmlhBytes) {
      return HeaderResult::Damaged;
    }
    region.hasOdml = true;
    DecodeOdmlHeader(data, region.odmlTotalFrames);
    at = hdrlEnd;
  }
  if (at != hdrlEnd) {
    return HeaderResult::Damaged;
  }
  SANDREL_READ(reader.Head(at, head, true));
  if (head.id == kList && head.type == kMrks) {
    SANDREL_READ(ReadMarkers(reader, at, head.size, region));
    SANDREL_READ(reader.Head(at, head, true));
  }
  // One or more filler chunks, then the first 'movi' list.
  bool filler = false;
  while (head.id == kUnfinished && at < kLargestRegion) {
    filler = true;
    region.fillerBody = at + 8;
    at += ChunkSpan(head.size);
    SANDREL_READ(reader.Head(at, head, true));
  }
  if (!filler || head.id != kList || head.type != kMovi) {
    return HeaderResult::Damaged;
  }
  region.reserve = at;
  return HeaderResult::Read;
}

} // namespace

uint32_t ProvisionalStream::Type() const {
  return Get32(strh);
}
uint32_t ProvisionalStream::Length() const {
  return Get32(strh + kStreamLengthOffset);
}
uint32_t ProvisionalStream::SuggestedBufferSize() const {
  return Get32(strh + kStreamBufferSizeOffset);
}
uint32_t ProvisionalStream::SampleSize() const {
  return Get32(strh + kStreamSampleSizeOffset);
}

namespace {

// The head copy whose trailer ends at reserve, when one is there: its
// offset, and its head when the hash holds (a copy being zeroed again, or
// cut short, has only its place). Nothing when there is no trailer.
struct FoundCopy {
  uint64_t offset = 0;
  bool whole = false;
  std::vector<uint8_t> head;
};

HeaderResult CopyEndingAt(platform::File &file, uint64_t fileSize,
                          uint64_t reserve, std::optional<FoundCopy> &found) {
  constexpr uint32_t kTrailer = format::kHeadCopyTrailerBytes;
  found.reset();
  if (reserve < kHeaderListOffset + kTrailer || reserve > fileSize) {
    return HeaderResult::Read;
  }
  uint8_t trailer[kTrailer];
  if (!file.Read(reserve - kTrailer, trailer, sizeof trailer)) {
    return HeaderResult::IoError;
  }
  const uint32_t length = Get32(trailer + 4);
  if (Get32(trailer) != kHeadCopy || Get32(trailer + 8) != reserve ||
      uint64_t{length} + kTrailer + kHeaderListOffset > reserve) {
    return HeaderResult::Read;
  }
  FoundCopy copy;
  copy.offset = reserve - kTrailer - length;
  copy.head.resize(length + size_t{kTrailer});
  if (!file.Read(copy.offset, copy.head.data(), copy.head.size())) {
    return HeaderResult::IoError;
  }
  copy.whole = format::HeadCopyHash({copy.head.data(), copy.head.size() - 8}) ==
               Get64(copy.head.data() + copy.head.size() - 8);
  copy.head.resize(length);
  found = std::move(copy);
  return HeaderResult::Read;
}

// The whole head copy that ends at the first 'movi' list behind the first
// RIFF's header:
// a head whose rewrite was cut short does not lead there itself. A copy
// lies in the header region's filler, and the region ends at that list, so
// the search ends there too (with a damaged 'movi' header, at the next
// list of that type).
HeaderResult FindWholeCopy(platform::File &file, uint64_t fileSize,
                           std::optional<FoundCopy> &found) {
  constexpr size_t kBlock = size_t{1} << 16;
  const uint64_t limit = std::min<uint64_t>(fileSize, kLargestRegion);
  std::vector<uint8_t> block(kBlock + kListHeaderBytes);
  found.reset();
  for (uint64_t start = kHeaderListOffset; start + kListHeaderBytes <= limit;
       start += kBlock) {
    const size_t count = static_cast<size_t>(
        std::min<uint64_t>(kBlock + kListHeaderBytes, limit - start));
    if (!file.Read(start, block.data(), count)) {
      return HeaderResult::IoError;
    }
    for (size_t i = 0; i + kListHeaderBytes <= count && i < kBlock; i += 2) {
      if (Get32(&block[i]) != kList || Get32(&block[i + 8]) != kMovi) {
        continue;
      }
      SANDREL_READ(CopyEndingAt(file, fileSize, start + i, found));
      if (found && found->whole) {
        return HeaderResult::Read;
      }
      found.reset();
      return HeaderResult::Damaged;
    }
  }
  return HeaderResult::Damaged;
}

HeaderResult ReadWithCopy(platform::File &file, uint64_t fileSize,
                          const FoundCopy &copy, uint64_t reserve,
                          ProvisionalHeader &region) {
  RegionReader reader(file, fileSize);
  reader.Overlay(copy.head);
  ProvisionalHeader read;
  SANDREL_READ(ReadRegion(reader, read));
  if (read.reserve != reserve) {
    return HeaderResult::Damaged;
  }
  read.headCopy = copy.offset;
  region = std::move(read);
  return HeaderResult::Read;
}

HeaderResult TrailerLeft(platform::File &file, ProvisionalHeader &region) {
  constexpr uint32_t kTrailer = format::kHeadCopyTrailerBytes;
  const uint64_t from =
      std::max(region.fillerBody,
               region.reserve - std::min<uint64_t>(region.reserve, kTrailer));
  if (region.headCopy != 0 || from >= region.reserve) {
    return HeaderResult::Read;
  }
  uint8_t bytes[kTrailer] = {};
  const auto count = static_cast<size_t>(region.reserve - from);
  if (!file.Read(from, bytes, count)) {
    return HeaderResult::IoError;
  }
  if (std::any_of(bytes, bytes + count,
                  [](uint8_t byte) { return byte != 0; })) {
    region.headCopy = from;
  }
  return HeaderResult::Read;
}

HeaderResult ReadBothWays(platform::File &file, uint64_t fileSize,
                          ProvisionalHeader &region) {
  RegionReader reader(file, fileSize);
  ProvisionalHeader onDisk;
  const HeaderResult read = ReadRegion(reader, onDisk);
  if (read == HeaderResult::IoError) {
    return read;
  }
  std::optional<FoundCopy> copy;
  if (read == HeaderResult::Read) {
    SANDREL_READ(CopyEndingAt(file, fileSize, onDisk.reserve, copy));
    if (!copy || !copy->whole ||
        ReadWithCopy(file, fileSize, *copy, onDisk.reserve, region) !=
            HeaderResult::Read) {
      // No whole copy: the head on disk is whole. A copy being zeroed
      // again leaves its place in its trailer, or, once the trailer's name
      // is zero, at most the trailer's last bytes before the 'movi' list.
      onDisk.headCopy = copy ? copy->offset : 0;
      SANDREL_READ(TrailerLeft(file, onDisk));
      region = std::move(onDisk);
    }
    return HeaderResult::Read;
  }
  SANDREL_READ(FindWholeCopy(file, fileSize, copy));
  const uint64_t reserve =
      copy->offset + copy->head.size() + format::kHeadCopyTrailerBytes;
  return ReadWithCopy(file, fileSize, *copy, reserve, region);
}

} // namespace

HeaderResult ReadHeaderRegion(platform::File &file, uint64_t fileSize,
                              ProvisionalHeader &region) {
  try {
    return ReadBothWays(file, fileSize, region);
  } catch (const std::bad_alloc &) {
    return HeaderResult::IoError;
  }
}

HeaderResult WholeCopyEndsAt(platform::File &file, uint64_t fileSize,
                             uint64_t reserve, bool &whole) {
  try {
    std::optional<FoundCopy> copy;
    const HeaderResult found = CopyEndingAt(file, fileSize, reserve, copy);
    whole = found == HeaderResult::Read && copy && copy->whole;
    return found;
  } catch (const std::bad_alloc &) {
    return HeaderResult::IoError;
  }
}

} // namespace sandrel::repair
