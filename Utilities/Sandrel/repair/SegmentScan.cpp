#include "SegmentScan.h"

#include <algorithm>
#include <new>

#include "../format/ChunkIds.h"
#include "../format/LegacyIndex.h"
#include "../format/StandardIndex.h"
#include "LittleEndian.h"
#include "SegmentIndexCheck.h"

namespace sandrel::repair {
namespace {

using format::kChunkHeaderBytes;
using format::kStandardIndexHeaderBytes;

constexpr uint32_t kProgressEvery = 4096; // chunks

// Whether the four bytes at id end in a standard index chunk's "ix".
bool EndsInIndexCode(const uint8_t *id) {
  return format::HasIndexCode(Get32(id));
}

class Walker {
public:
  Walker(RepairFile &file, uint64_t fileSize, const ProvisionalHeader &region,
         const ScanProgress &progress)
      : file_(file), size_(fileSize), region_(region), progress_(progress) {}

  bool Run(std::vector<Segment> &segments);

private:
  // Reads up to length bytes at offset (fewer at the end of the file);
  // false on a failed read.
  bool Peek(uint64_t offset, uint8_t *out, size_t length, size_t &got) {
    got = offset >= size_
              ? 0
              : static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
    return got == 0 || file_.Read(offset, out, got);
  }

  // The stream of a data or index chunk id, or -1; with anyStream, also a
  // stream that the header does not name, up to the writer's 16.
  int StreamOf(const uint8_t *id, size_t length, bool anyStream = false) const {
    const int high = length > 0 ? format::DigitValue(id[0]) : 0;
    const int low = length > 1 ? format::DigitValue(id[1]) : 0;
    if (high < 0 || low < 0) {
      return -1;
    }
    const int stream = high * 16 + low;
    const size_t streams =
        anyStream ? size_t{format::kMaxStreamCount} : region_.streams.size();
    return length < 2 || stream < static_cast<int>(streams) ? stream : -1;
  }

  // A data chunk's id, of any stream the writer can have.
  bool IsDataId(const uint8_t *id) const {
    return StreamOf(id, 4, true) >= 0 && id[3] >= 0x20 && !EndsInIndexCode(id);
  }

  // Whether the length bytes can begin a chunk or list header.
  bool BeginsHeader(const uint8_t *bytes, size_t length) const {
    if (length == 0) {
      return false;
    }
    if (StreamOf(bytes, length, true) >= 0 &&
        (length < 4 || bytes[3] >= 0x20)) {
      return true;
    }
    for (const uint32_t id :
         {format::kList, format::kRiff, format::kIdx1, format::kJunk}) {
      uint8_t tag[4];
      Put32(tag, id);
      if (std::equal(bytes, bytes + std::min<size_t>(length, 4), tag)) {
        return true;
      }
    }
    return false;
  }

  bool ForeignChunk(const uint8_t *head, uint64_t at, Segment &segment);
  bool HoldsIndexOf(const Segment &segment, uint64_t at, uint32_t size,
                    bool &index);
  bool WalkData(Segment &segment, uint64_t &at);
  IndexCheck CheckClosed(std::vector<Segment> &segments, uint64_t riffEnd,
                         bool followed);
  bool WalkIndexChunks(Segment &segment, uint64_t &at);
  bool ReadIdx1(Segment &segment, uint64_t at, uint64_t &end, bool &whole);
  bool FollowedBySegment(uint64_t at, Segment &next, bool &found);
  void Report(uint64_t at) {
    if (progress_.callback != nullptr) {
      progress_.callback(std::min(at, progress_.total), progress_.total,
                         progress_.context);
    }
  }

  RepairFile &file_;
  uint64_t size_;
  const ProvisionalHeader &region_;
  const ScanProgress &progress_;
};

// Where the data chunks end at a header that is no data chunk's: a chunk
// whose size leads to the next data chunk, but whose id names no stream of
// the header, is damage, not the torn tail (which the writer never gives
// another id). The segment is marked damaged then, so that no chunk behind
// it is dropped. False when a read fails.
bool Walker::ForeignChunk(const uint8_t *head, uint64_t at, Segment &segment) {
  if (Get32(head) == 0 || BeginsHeader(head, 4) || EndsInIndexCode(head)) {
    return true;
  }
  const uint32_t size = Get32(head + 4);
  const uint64_t next = at + 8 + uint64_t{size} + (size & 1);
  uint8_t after[8];
  size_t got = 0;
  if (next + 8 > size_ || !Peek(next, after, sizeof after, got)) {
    return next + 8 > size_;
  }
  if (got == sizeof after && IsDataId(after)) {
    segment.damaged = true;
  }
  return true;
}

// Whether the chunk whose header lies at `at` holds a standard index chunk
// of segment: an index of chunks with two longs per entry whose base is the
// segment's start. A segment close writes these behind the data; one whose
// header a failed write put another id on, or a close cut short in its
// first bytes over an earlier close's index, must not pass for a data
// chunk, whatever its id says. No data a host writes begins with such a
// header by chance.
bool Walker::HoldsIndexOf(const Segment &segment, uint64_t at, uint32_t size,
                          bool &index) {
  index = false;
  uint8_t bytes[kStandardIndexHeaderBytes];
  size_t got = 0;
  if (size < kStandardIndexHeaderBytes - kChunkHeaderBytes) {
    return true;
  }
  if (!Peek(at, bytes, sizeof bytes, got)) {
    return false;
  }
  format::StandardIndexHeader header;
  index = format::DecodeStandardIndexHeader({bytes, got}, header) &&
          format::IsIndexOfChunks(header) &&
          header.baseOffset == segment.offset;
  return true;
}

bool Walker::WalkData(Segment &segment, uint64_t &at) {
  uint8_t head[12];
  size_t got = 0;
  if (!Peek(at, head, 12, got)) {
    return false;
  }
  if (region_.Interleaved() && got == 12 && Get32(head) == format::kList &&
      Get32(head + 8) == format::kRec) {
    segment.hasRecList = true;
    segment.recList = at;
    at += 12;
  }
  for (;;) {
    if (!Peek(at, head, 8, got)) {
      return false;
    }
    if (got < 8 || !IsDataId(head)) {
      return got < 8 || ForeignChunk(head, at, segment);
    }
    const uint32_t size = Get32(head + 4);
    const uint64_t dataEnd = at + 8 + size;
    if (dataEnd > size_) {
      return true;
    }
    const uint64_t next = dataEnd + (size & 1);
    // The pad byte behind an odd chunk, then what follows it.
    uint8_t bytes[5] = {};
    const size_t pad = size & 1;
    if (!Peek(dataEnd, bytes, pad + 4, got)) {
      return false;
    }
    const bool dirtyPad = pad != 0 && got != 0 && bytes[0] != 0;
    const uint8_t *after = bytes + pad;
    got -= std::min(got, pad);
    bool whole = false;
    if (next >= size_) {
      whole = size != 0; // the file ends right behind it
    } else {
      // A chunk that ends where the closed 'movi' list ends is whole
      // whatever follows: a close cut short may have begun 'idx1' over the
      // stale bytes of an earlier attempt.
      const uint64_t moviEnd = segment.movi + 8 + uint64_t{segment.moviSize};
      // A header cut short over bytes never written leaves its first
      // bytes before zeros: those are taken as far as they go.
      size_t written = got;
      while (written > 2 && after[written - 1] == 0) {
        --written;
      }
      whole = BeginsHeader(after, got) ||
              (written < got && BeginsHeader(after, written)) ||
              (segment.moviSize > 4 && next == moviEnd);
    }
    if (!whole) {
      uint8_t following[8];
      if (next < size_ && !Peek(next, following, sizeof following, got)) {
        return false;
      }
      return next >= size_ || got < sizeof following ||
             ForeignChunk(following, next, segment);
    }
    bool index = false;
    if (!HoldsIndexOf(segment, at, size, index)) {
      return false;
    }
    if (index) {
      return true; // the segment's indexes begin here
    }
    if (dirtyPad) {
      segment.dirtyPads.push_back(dataEnd);
    }
    if (StreamOf(head, 2) < 0) {
      // A stream added after the header lists last reached the disk: its
      // chunk cannot be described, the others around it are kept.
      segment.strays.push_back(at);
      at = next;
      continue;
    }
    DataChunk chunk{at, Get32(head), size,
                    static_cast<uint32_t>(StreamOf(head, 2))};
    StreamTally &tally = segment.tally[chunk.stream];
    if (tally.chunks++ == 0) {
      tally.firstId = chunk.id;
    }
    tally.maxSize = std::max(tally.maxSize, size);
    tally.bytes += size & ~format::kNotKeyFrame;
    segment.chunks.push_back(chunk);
    if (++segment.chunkCount % kProgressEvery == 0) {
      Report(at);
    }
    at = next;
  }
}

bool Walker::WalkIndexChunks(Segment &segment, uint64_t &at) {
  for (;;) {
    uint8_t head[kStandardIndexHeaderBytes];
    size_t got = 0;
    if (!Peek(at, head, sizeof head, got)) {
      return false;
    }
    format::StandardIndexHeader header;
    if (!format::DecodeStandardIndexHeader({head, got}, header) ||
        !format::HasIndexCode(header.id)) {
      return true;
    }
    const int stream = StreamOf(head, 2);
    const uint32_t size = header.size;
    const uint32_t n = header.entriesInUse;
    if (stream < 0 || !format::IsWritersStandardIndex(header) ||
        header.baseOffset != segment.offset ||
        at + kChunkHeaderBytes + size > size_) {
      return true;
    }
    IndexChunkOnDisk chunk;
    chunk.stream = static_cast<uint32_t>(stream);
    chunk.offset = at;
    chunk.bytes = size + kChunkHeaderBytes;
    chunk.chunkId = header.chunkId;
    std::vector<uint8_t> entries(format::kStandardIndexEntryBytes * size_t{n});
    if (n != 0 && !file_.Read(at + kStandardIndexHeaderBytes, entries.data(),
                              entries.size())) {
      return false;
    }
    std::span<const uint8_t> rest(entries);
    for (uint32_t i = 0; i < n; ++i) {
      format::StandardIndexEntry entry;
      format::DecodeStandardIndexEntry(rest, entry);
      rest = rest.subspan(format::kStandardIndexEntryBytes);
      chunk.entries.emplace_back(entry.offset, entry.size);
      segment.knownFlags.emplace(segment.offset + entry.offset - 8,
                                 entry.KeyFrameFlags());
    }
    segment.indexChunks.push_back(std::move(chunk));
    at += 8 + uint64_t{size};
  }
}

bool Walker::ReadIdx1(Segment &segment, uint64_t at, uint64_t &end,
                      bool &whole) {
  whole = false;
  uint8_t head[8];
  size_t got = 0;
  if (!Peek(at, head, 8, got)) {
    return false;
  }
  if (got < 8 || Get32(head) != format::kIdx1) {
    return true;
  }
  const uint32_t size = Get32(head + 4);
  // The close writes an entry per chunk and per 'rec ' list, no more: a
  // longer 'idx1' is damaged, and is not read into memory.
  const uint64_t mostEntries =
      2 * (uint64_t{segment.chunkCount} + segment.strays.size());
  if (size % format::kLegacyEntryBytes != 0 || at + 8 + size > size_ ||
      size / format::kLegacyEntryBytes > mostEntries) {
    return true;
  }
  std::vector<uint8_t> entries(size);
  if (size != 0 && !file_.Read(at + 8, entries.data(), size)) {
    return false;
  }
  // Flags from 'idx1' are whole (key frames and AVIIF_NO_TIME); they win
  // over those of a standard index chunk.
  const uint64_t base = segment.movi + 8;
  for (size_t i = 0; i < size; i += format::kLegacyEntryBytes) {
    AVIINDEXENTRY entry{};
    format::DecodeLegacyEntry(std::span(entries).subspan(i), entry);
    if (entry.ckid != format::kRec) {
      segment.knownFlags[base + entry.dwChunkOffset] = entry.dwFlags;
    }
  }
  end = at + 8 + size;
  whole = true;
  return true;
}

bool Walker::FollowedBySegment(uint64_t at, Segment &next, bool &found) {
  found = false;
  uint8_t head[24];
  size_t got = 0;
  if (!Peek(at, head, sizeof head, got)) {
    return false;
  }
  if (got == sizeof head && Get32(head) == format::kRiff &&
      Get32(head + 8) == format::kAvixForm &&
      Get32(head + 12) == format::kList && Get32(head + 20) == format::kMovi) {
    found = true;
    next.offset = at;
    next.riffSize = Get32(head + 4);
    next.movi = at + 12;
    next.moviSize = Get32(head + 16);
  }
  return true;
}

// Checks the indexes and sizes that closing the last of segments wrote
// (see SegmentIndexCheck.h).
IndexCheck Walker::CheckClosed(std::vector<Segment> &segments, uint64_t riffEnd,
                               bool followed) {
  SegmentIndexLayout layout;
  layout.streams = region_.streams.size();
  layout.standardIndexes = followed || segments.size() > 1;
  layout.legacyIndex = segments.size() == 1;
  for (size_t i = 0; i < layout.streams; ++i) {
    layout.sampleSizes[i] = region_.streams[i].SampleSize();
    for (const Segment &segment : segments) {
      if (segment.tally[i].chunks != 0) {
        layout.chunkIds[i] = segment.tally[i].firstId;
        break;
      }
    }
  }
  return CheckSegmentIndexes(file_, layout, riffEnd, segments.back());
}

bool Walker::Run(std::vector<Segment> &segments) {
  Segment first;
  uint8_t riff[8];
  uint8_t movi[8];
  if (!file_.Read(0, riff, 8) || !file_.Read(region_.reserve, movi, 8)) {
    return false;
  }
  first.riffSize = Get32(riff + 4);
  first.movi = region_.reserve;
  first.moviSize = Get32(movi + 4);
  segments.push_back(std::move(first));
  for (;;) {
    if (segments.size() > 2) {
      Segment &old = segments[segments.size() - 3];
      old.chunks = {};
      old.knownFlags = {};
    }
    Segment &segment = segments.back();
    uint64_t at = segment.movi + 12;
    if (!WalkData(segment, at)) {
      return false;
    }
    segment.dataEnd = at;
    Report(at);
    if (!WalkIndexChunks(segment, at)) {
      return false;
    }
    const uint64_t moviEnd = segment.movi + 8 + uint64_t{segment.moviSize};
    bool whole = at == moviEnd;
    if (whole && segments.size() == 1 && !ReadIdx1(segment, at, at, whole)) {
      return false;
    }
    const uint64_t riffEnd = segment.offset + 8 + uint64_t{segment.riffSize};
    whole = whole && riffEnd == at;
    // A RIFF with the next segment behind it was closed by a rollover,
    // whatever its indexes and list sizes read now.
    Segment next;
    bool found = false;
    if (!FollowedBySegment(riffEnd + (riffEnd & 1), next, found)) {
      return false;
    }
    // A last segment whose RIFF size leads to the end of the file was
    // closed by a Close that wrote its sizes; what it shows behind its
    // chunks is checked as for a closed segment.
    const bool closedByClose = !found && segment.riffSize != 0 &&
                               riffEnd + (riffEnd & 1) >= size_ &&
                               riffEnd <= size_;
    if (!whole && !found && !closedByClose) {
      return true; // the list was not closed: the last segment
    }
    // Chunks of a stream the header does not name: the segment was closed
    // by a writer that knew more streams than the header shows, so its
    // indexes cannot be told from the header; they are taken as they are.
    const bool stray = !segment.strays.empty();
    if (stray && !whole) {
      return true;
    }
    switch (stray ? IndexCheck::Sound : CheckClosed(segments, riffEnd, found)) {
    case IndexCheck::IoError:
      return false;
    case IndexCheck::Damaged:
      if (found) {
        segment.damaged = true;
        return true;
      }
      // The last segment, closed by a Close that did not finish: its
      // indexes are written anew, with the flags that still hold.
      return true;
    case IndexCheck::Sound:
    case IndexCheck::Rebuilt:
      break;
    }
    segment.complete = true;
    segment.end = riffEnd;
    if (!found) {
      return true;
    }
    segment.closed = true;
    segments.push_back(std::move(next));
  }
}

} // namespace

bool ScanSegments(RepairFile &file, uint64_t fileSize,
                  const ProvisionalHeader &region, const ScanProgress &progress,
                  std::vector<Segment> &segments) {
  Walker walker(file, fileSize, region, progress);
  try {
    return walker.Run(segments);
  } catch (const std::bad_alloc &) {
    return false;
  }
}

} // namespace sandrel::repair
