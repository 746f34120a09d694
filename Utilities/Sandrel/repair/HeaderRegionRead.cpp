#include "HeaderRegionRead.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <new>

#include "../riff/FourCC.h"
#include "../writer/HeaderLayout.h"
#include "LittleEndian.h"
#include "MarkerListCheck.h"

namespace sandrel::repair {
namespace {

using riff::FourCC;

constexpr uint32_t kMainHeaderBytes = 56;
constexpr uint32_t kStreamHeaderBytes = 56;
constexpr uint32_t kDmlhBytes = 248;
constexpr uint32_t kIndxHeadBytes = 24;
// A filler or marker list larger than this is not the writer's.
constexpr uint64_t kLargestRegion = uint64_t{1} << 31;

struct ChunkHead {
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t type = 0; // of a LIST
};

class RegionReader {
public:
  RegionReader(RepairFile &file, uint64_t fileSize)
      : file_(file), size_(fileSize) {}
  uint64_t FileSize() const { return size_; }
  /// Bytes that stand for the file's from offset 12 on: a head copy.
  void Overlay(std::span<const uint8_t> head) { overlay_ = head; }

  // Reads length bytes at offset; Damaged when they lie past the end.
  HeaderResult Bytes(uint64_t offset, void *out, size_t length) {
    if (offset > size_ || length > size_ - offset) {
      return HeaderResult::Damaged;
    }
    if (!file_.Read(offset, out, length)) {
      return HeaderResult::IoError;
    }
    const uint64_t overlayEnd = 12 + uint64_t{overlay_.size()};
    const uint64_t from = std::max<uint64_t>(offset, 12);
    const uint64_t to = std::min<uint64_t>(offset + length, overlayEnd);
    if (from < to) {
      std::memcpy(static_cast<uint8_t *>(out) + (from - offset),
                  overlay_.data() + (from - 12),
                  static_cast<size_t>(to - from));
    }
    return HeaderResult::Read;
  }

  HeaderResult Head(uint64_t offset, ChunkHead &head, bool list) {
    uint8_t bytes[12];
    const HeaderResult got = Bytes(offset, bytes, list ? 12 : 8);
    if (got != HeaderResult::Read) {
      return got;
    }
    head.id = Get32(bytes);
    head.size = Get32(bytes + 4);
    head.type = list ? Get32(bytes + 8) : 0;
    return HeaderResult::Read;
  }

private:
  RepairFile &file_;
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
  if (head.id != FourCC("strh") || head.size != kStreamHeaderBytes) {
    return HeaderResult::Damaged;
  }
  SANDREL_READ(reader.Bytes(at + 8, stream.strh, kStreamHeaderBytes));
  at += 8 + kStreamHeaderBytes;
  SANDREL_READ(reader.Head(at, head, false));
  if (head.id != FourCC("strf") || at + 8 + head.size > end) {
    return HeaderResult::Damaged;
  }
  stream.format.resize(head.size);
  if (head.size != 0) {
    SANDREL_READ(reader.Bytes(at + 8, stream.format.data(), head.size));
  }
  // What AddStream takes: a rate and a scale, a video format that is a
  // BITMAPINFOHEADER, an audio one that is a WAVEFORMATEX.
  const std::vector<uint8_t> &format = stream.format;
  if (Get32(stream.strh + 20) == 0 || Get32(stream.strh + 24) == 0 ||
      (stream.Type() == writer::kVideo &&
       (format.size() < 40 || Get32(format.data()) < 40)) ||
      (stream.Type() == writer::kAudio && format.size() < 16)) {
    return HeaderResult::Damaged;
  }
  at += 8 + uint64_t{head.size} + (head.size & 1);
  if (at < end) {
    SANDREL_READ(reader.Head(at, head, false));
    if (head.id != FourCC("indx") || head.size < kIndxHeadBytes ||
        at + 8 + head.size != end) {
      return HeaderResult::Damaged;
    }
    uint8_t indx[kIndxHeadBytes];
    SANDREL_READ(reader.Bytes(at + 8, indx, sizeof indx));
    const uint32_t inUse = Get32(indx + 4);
    if (Get16(indx) != 4 || indx[3] != 0 ||
        head.size != kIndxHeadBytes + 16 * uint64_t{inUse} || inUse == 0) {
      return HeaderResult::Damaged;
    }
    stream.indexChunkId = Get32(indx + 8);
    std::vector<uint8_t> entries(16 * size_t{inUse});
    SANDREL_READ(
        reader.Bytes(at + 8 + kIndxHeadBytes, entries.data(), entries.size()));
    for (uint32_t i = 0; i < inUse; ++i) {
      const uint8_t *entry = entries.data() + 16 * size_t{i};
      stream.superIndex.push_back(
          {Get64(entry), Get32(entry + 8), Get32(entry + 12)});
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
  uint64_t end = at + 12;
  std::vector<uint8_t> marker;
  for (;;) {
    ChunkHead head;
    const HeaderResult got = reader.Head(end, head, true);
    if (got == HeaderResult::IoError) {
      return got;
    }
    if (got != HeaderResult::Read || head.id != riff::kList ||
        head.type != FourCC("mark") || (head.size & 1) != 0 ||
        head.size > kLargestRegion ||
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
  if (end != at + 8 + uint64_t{declared} + (declared & 1)) {
    ChunkHead next;
    SANDREL_READ(reader.Head(end, next, false));
    if (next.id != FourCC("JUNQ")) {
      return HeaderResult::Damaged;
    }
  }
  region.hasMarkers = true;
  at = end;
  return HeaderResult::Read;
}

HeaderResult ReadRegion(RegionReader &reader, ProvisionalHeader &region) {
  ChunkHead hdrl;
  SANDREL_READ(reader.Head(12, hdrl, true));
  if (hdrl.id != riff::kList || hdrl.type != FourCC("hdrl") || hdrl.size < 4 ||
      hdrl.size > kLargestRegion ||
      20 + uint64_t{hdrl.size} > reader.FileSize()) {
    return HeaderResult::Damaged;
  }
  const uint64_t hdrlEnd = 20 + uint64_t{hdrl.size};
  ChunkHead head;
  SANDREL_READ(reader.Head(24, head, false));
  if (head.id != FourCC("avih") || head.size != kMainHeaderBytes) {
    return HeaderResult::Damaged;
  }
  uint8_t avih[kMainHeaderBytes];
  SANDREL_READ(reader.Bytes(32, avih, sizeof avih));
  std::memcpy(&region.main, avih, sizeof avih);
  if (region.main.dwStreams > writer::kMaxStreams) {
    return HeaderResult::Damaged;
  }
  uint64_t at = 32 + kMainHeaderBytes;
  for (uint32_t i = 0; i < region.main.dwStreams; ++i) {
    SANDREL_READ(reader.Head(at, head, true));
    const uint64_t end = at + 8 + uint64_t{head.size};
    if (head.id != riff::kList || head.type != FourCC("strl") ||
        end > hdrlEnd) {
      return HeaderResult::Damaged;
    }
    region.streams.emplace_back();
    SANDREL_READ(ReadStreamList(reader, at + 12, end, region.streams.back()));
    at = end;
  }
  if (at < hdrlEnd) {
    SANDREL_READ(reader.Head(at, head, true));
    if (head.id != riff::kList || head.type != FourCC("odml") ||
        head.size != 4 + 8 + kDmlhBytes || at + 8 + head.size != hdrlEnd) {
      return HeaderResult::Damaged;
    }
    ChunkHead dmlh;
    SANDREL_READ(reader.Head(at + 12, dmlh, false));
    uint8_t total[4];
    SANDREL_READ(reader.Bytes(at + 20, total, sizeof total));
    if (dmlh.id != FourCC("dmlh") || dmlh.size != kDmlhBytes) {
      return HeaderResult::Damaged;
    }
    region.hasOdml = true;
    region.odmlTotalFrames = Get32(total);
    at = hdrlEnd;
  }
  if (at != hdrlEnd) {
    return HeaderResult::Damaged;
  }
  SANDREL_READ(reader.Head(at, head, true));
  if (head.id == riff::kList && head.type == FourCC("mrks")) {
    SANDREL_READ(ReadMarkers(reader, at, head.size, region));
    SANDREL_READ(reader.Head(at, head, true));
  }
  // One or more filler chunks, then the first 'movi' list.
  bool filler = false;
  while (head.id == FourCC("JUNQ") && at < kLargestRegion) {
    filler = true;
    region.fillerBody = at + 8;
    at += 8 + uint64_t{head.size} + (head.size & 1);
    SANDREL_READ(reader.Head(at, head, true));
  }
  if (!filler || head.id != riff::kList || head.type != FourCC("movi")) {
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
  return Get32(strh + 32);
}
uint32_t ProvisionalStream::SuggestedBufferSize() const {
  return Get32(strh + 36);
}
uint32_t ProvisionalStream::SampleSize() const {
  return Get32(strh + 44);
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

HeaderResult CopyEndingAt(RepairFile &file, uint64_t fileSize, uint64_t reserve,
                          std::optional<FoundCopy> &found) {
  constexpr uint32_t kTrailer = writer::kHeadCopyTrailerBytes;
  found.reset();
  if (reserve < 12 + kTrailer || reserve > fileSize) {
    return HeaderResult::Read;
  }
  uint8_t trailer[kTrailer];
  if (!file.Read(reserve - kTrailer, trailer, sizeof trailer)) {
    return HeaderResult::IoError;
  }
  const uint32_t length = Get32(trailer + 4);
  if (Get32(trailer) != FourCC("hcpy") || Get32(trailer + 8) != reserve ||
      uint64_t{length} + kTrailer + 12 > reserve) {
    return HeaderResult::Read;
  }
  FoundCopy copy;
  copy.offset = reserve - kTrailer - length;
  copy.head.resize(length + size_t{kTrailer});
  if (!file.Read(copy.offset, copy.head.data(), copy.head.size())) {
    return HeaderResult::IoError;
  }
  copy.whole = writer::HeadCopyHash({copy.head.data(), copy.head.size() - 8}) ==
               Get64(copy.head.data() + copy.head.size() - 8);
  copy.head.resize(length);
  found = std::move(copy);
  return HeaderResult::Read;
}

// The whole head copy that ends at the first 'movi' list behind offset 12:
// a head whose rewrite was cut short does not lead there itself. A copy
// lies in the header region's filler, and the region ends at that list, so
// the search ends there too (with a damaged 'movi' header, at the next
// list of that type).
HeaderResult FindWholeCopy(RepairFile &file, uint64_t fileSize,
                           std::optional<FoundCopy> &found) {
  constexpr size_t kBlock = size_t{1} << 16;
  const uint64_t limit = std::min<uint64_t>(fileSize, kLargestRegion);
  std::vector<uint8_t> block(kBlock + 12);
  found.reset();
  for (uint64_t start = 12; start + 12 <= limit; start += kBlock) {
    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(kBlock + 12, limit - start));
    if (!file.Read(start, block.data(), count)) {
      return HeaderResult::IoError;
    }
    for (size_t i = 0; i + 12 <= count && i < kBlock; i += 2) {
      if (Get32(&block[i]) != riff::kList ||
          Get32(&block[i + 8]) != FourCC("movi")) {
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

HeaderResult ReadWithCopy(RepairFile &file, uint64_t fileSize,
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

HeaderResult TrailerLeft(RepairFile &file, ProvisionalHeader &region) {
  constexpr uint32_t kTrailer = writer::kHeadCopyTrailerBytes;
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

HeaderResult ReadBothWays(RepairFile &file, uint64_t fileSize,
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
      copy->offset + copy->head.size() + writer::kHeadCopyTrailerBytes;
  return ReadWithCopy(file, fileSize, *copy, reserve, region);
}

} // namespace

HeaderResult ReadHeaderRegion(RepairFile &file, uint64_t fileSize,
                              ProvisionalHeader &region) {
  try {
    return ReadBothWays(file, fileSize, region);
  } catch (const std::bad_alloc &) {
    return HeaderResult::IoError;
  }
}

} // namespace sandrel::repair
