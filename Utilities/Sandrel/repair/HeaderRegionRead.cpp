#include "HeaderRegionRead.h"

#include <cstring>
#include <new>

#include "../riff/FourCC.h"
#include "LittleEndian.h"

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

  // Reads length bytes at offset; Damaged when they lie past the end.
  HeaderResult Bytes(uint64_t offset, void *out, size_t length) {
    if (offset > size_ || length > size_ - offset) {
      return HeaderResult::Damaged;
    }
    return file_.Read(offset, out, length) ? HeaderResult::Read
                                           : HeaderResult::IoError;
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
    if (head.size < 4 || at + 8 + uint64_t{head.size} > reader.FileSize()) {
      return HeaderResult::Damaged;
    }
    region.hasMarkers = true;
    region.markerPayload.resize(head.size - 4);
    SANDREL_READ(reader.Bytes(at + 12, region.markerPayload.data(),
                              region.markerPayload.size()));
    at += 8 + uint64_t{head.size} + (head.size & 1);
    SANDREL_READ(reader.Head(at, head, true));
  }
  // One or more filler chunks, then the first 'movi' list.
  bool filler = false;
  while (head.id == FourCC("JUNQ") && at < kLargestRegion) {
    filler = true;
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

HeaderResult ReadHeaderRegion(RepairFile &file, uint64_t fileSize,
                              ProvisionalHeader &region) {
  RegionReader reader(file, fileSize);
  try {
    return ReadRegion(reader, region);
  } catch (const std::bad_alloc &) {
    return HeaderResult::IoError;
  }
}

} // namespace sandrel::repair
