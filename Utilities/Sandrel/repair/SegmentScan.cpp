#include "SegmentScan.h"

#include <algorithm>
#include <cstring>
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
// Whole chunks in a row that confirm a chunk found behind damage.
constexpr uint32_t kConfirmChunks = 3;
// The page a power cut keeps or loses as a whole.
constexpr uint64_t kPage = 4096;
// "RIFF" size "AVIX" "LIST" size "movi".
constexpr uint64_t kNextSegmentHead = 24;

// Zero bytes that the scan behind damage passes over in one step.
constexpr size_t kZeroRun = 64;

// Whether the length bytes at bytes are all zero.
bool IsZero(const uint8_t *bytes, size_t length) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + i, 8);
    any |= word;
  }
  for (; i < length; ++i) {
    any |= bytes[i];
  }
  return any == 0;
}

// Whether the four bytes at id end in a standard index chunk's "ix".
bool EndsInIndexCode(const uint8_t *id) {
  return format::HasIndexCode(Get32(id));
}

class Walker {
public:
  Walker(platform::File &file, uint64_t fileSize,
         const ProvisionalHeader &region, const ScanProgress &progress)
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

  // A data chunk id of a stream the header names.
  bool IsNamedDataId(const uint8_t *id) const {
    return StreamOf(id, 2) >= 0 && IsDataId(id);
  }
  bool Landmark(const Segment &segment, uint64_t at, bool &mark);
  bool Confirmed(const Segment &segment, uint64_t at, bool &confirmed);
  bool Resync(const Segment &segment, uint64_t from, uint64_t &to,
              bool &found, bool &ends);
  bool FollowsWhole(const Segment &segment, uint64_t next, bool &whole,
                    bool &tail);
  bool HoldsLostPage(uint64_t from, uint64_t to, bool &lost);
  bool HoldsIndexOf(const Segment &segment, uint64_t at, uint32_t size,
                    bool &index);
  bool WalkData(Segment &segment, uint64_t &at);
  IndexCheck CheckClosed(std::vector<Segment> &segments, uint64_t riffEnd,
                         bool followed);
  bool WalkIndexChunks(Segment &segment, uint64_t &at);
  bool ReadIdx1(Segment &segment, uint64_t at, uint64_t &end, bool &whole);
  bool FollowedBySegment(uint64_t at, Segment &next, bool &found);
  bool LostSegmentHead(const Segment &segment, Segment &next, bool &found);
  void Report(uint64_t at) {
    if (progress_.callback != nullptr) {
      progress_.callback(std::min(at, progress_.total), progress_.total,
                         progress_.context);
    }
  }

  platform::File &file_;
  uint64_t size_;
  const ProvisionalHeader &region_;
  const ScanProgress &progress_;
  std::vector<uint8_t> block_;
};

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

// Whether what lies at `at`, where a data chunk header was looked for,
// ends the data as the writer ends it: a standard index chunk, 'idx1', or
// the next list or RIFF.
bool EndsData(const uint8_t *head) {
  const uint32_t id = Get32(head);
  return EndsInIndexCode(head) || id == format::kIdx1 ||
         id == format::kList || id == format::kRiff;
}

// Whether the bytes at `at` are the writer's own mark of where a run of
// chunks ends: a standard index chunk of the segment, 'idx1', the next
// segment's RIFF, an empty "JUNK" header (put behind the last chunk before
// a sync). False when a read fails.
bool Walker::Landmark(const Segment &segment, uint64_t at, bool &mark) {
  mark = false;
  uint8_t head[12];
  size_t got = 0;
  if (!Peek(at, head, sizeof head, got)) {
    return false;
  }
  if (got < 8) {
    return true;
  }
  const uint32_t id = Get32(head);
  const uint32_t size = Get32(head + 4);
  if (id == format::kIdx1) {
    mark = size % format::kLegacyEntryBytes == 0 && at + 8 + size <= size_;
  } else if (id == format::kRiff) {
    mark = got == sizeof head && Get32(head + 8) == format::kAvixForm;
  } else if (id == format::kJunk) {
    mark = size == 0;
  } else if (IsDataId(head) || EndsInIndexCode(head)) {
    return HoldsIndexOf(segment, at, size, mark);
  }
  return true;
}

// Whether a run of chunks starting at `at` confirms that a chunk begins
// there: kConfirmChunks whole chunks in a row, or fewer that lead to one
// of the writer's marks. A span that merely looks like a header is not
// taken on its own, nor one that leads only to the end of the file: a file
// cut short ends anywhere, so its end confirms nothing (the entries of a
// damaged 'idx1' read as chunk headers, and a cut right behind one would
// pass it for a chunk). False when a read fails.
bool Walker::Confirmed(const Segment &segment, uint64_t at, bool &confirmed) {
  confirmed = false;
  uint32_t whole = 0;
  for (uint64_t p = at;;) {
    uint8_t head[8];
    size_t got = 0;
    if (!Peek(p, head, sizeof head, got)) {
      return false;
    }
    if (got < sizeof head) {
      return true; // the file ends behind the run
    }
    if (!IsDataId(head)) {
      bool mark = false;
      if (!Landmark(segment, p, mark)) {
        return false;
      }
      confirmed = whole > 0 && mark;
      return true;
    }
    const uint32_t size = Get32(head + 4);
    if (p + 8 + uint64_t{size} > size_) {
      return true; // torn off by the end of the file
    }
    bool index = false;
    if (!HoldsIndexOf(segment, p, size, index)) {
      return false;
    }
    if (index) {
      confirmed = whole > 0;
      return true;
    }
    if (++whole >= kConfirmChunks) {
      confirmed = true;
      return true;
    }
    p += 8 + uint64_t{size} + (size & 1);
  }
}

// Looks behind a header at `from` that cannot be right for the next place
// where a confirmed chunk of a stream the header names begins (chunks lie
// at even offsets, and the damaged header takes at least its 8 bytes), or
// where the segment's indexes or the next segment begin (ends). Nothing
// found: the rest of the file is the torn tail. False when a read fails.
bool Walker::Resync(const Segment &segment, uint64_t from, uint64_t &to,
                    bool &found, bool &ends) {
  found = false;
  ends = false;
  constexpr size_t kScanBlock = size_t{1} << 16;
  block_.resize(kScanBlock + 16);
  uint64_t first = from + kChunkHeaderBytes;
  first += first & 1;
  for (uint64_t base = first; base + 8 <= size_; base += kScanBlock) {
    size_t got = 0;
    if (!Peek(base, block_.data(), block_.size(), got)) {
      return false;
    }
    for (size_t i = 0; i < kScanBlock && i + 8 <= got; i += 2) {
      const uint8_t *head = block_.data() + i;
      // Zeros (lost pages, room never written) are passed over quickly.
      if (i % kZeroRun == 0 && i + kZeroRun <= got &&
          IsZero(head, kZeroRun)) {
        i += kZeroRun - 2;
        continue;
      }
      // Every header looked for begins with a digit, 'i' or 'R'.
      if (format::DigitValue(head[0]) < 0 && head[0] != 'i' &&
          head[0] != 'R') {
        continue;
      }
      const uint64_t at = base + i;
      const uint32_t id = Get32(head);
      if (EndsInIndexCode(head) || id == format::kIdx1 ||
          id == format::kRiff) {
        bool mark = false;
        if (!Landmark(segment, at, mark)) {
          return false;
        }
        if (mark) {
          to = at;
          found = ends = true;
          return true;
        }
        continue;
      }
      if (!IsNamedDataId(head) ||
          at + 8 + uint64_t{Get32(head + 4)} > size_) {
        continue;
      }
      bool confirmed = false;
      if (!Confirmed(segment, at, confirmed)) {
        return false;
      }
      if (confirmed) {
        to = at;
        found = true;
        return true;
      }
    }
  }
  return true;
}

// Whether the data of a chunk that only the end of the file or zeros
// follow, [from, to), holds a page lost in a power cut: a 4 KiB page of
// the file that reads zero to its end (or to the file's end) inside data
// that is not all zero. Such a chunk was torn, however whole it looks.
bool Walker::HoldsLostPage(uint64_t from, uint64_t to, bool &lost) {
  lost = false;
  bool zeroPage = false;
  bool written = false;
  uint8_t page[kPage];
  for (uint64_t p = from; p < to;) {
    const uint64_t pageEnd = (p / kPage + 1) * kPage;
    size_t got = 0;
    // A page that starts inside the data is read to its end, behind the
    // chunk too: what follows the chunk in its last page was lost with it.
    const uint64_t readEnd = p % kPage == 0 ? pageEnd : std::min(to, pageEnd);
    if (!Peek(p, page, static_cast<size_t>(readEnd - p), got)) {
      return false;
    }
    const size_t inData = static_cast<size_t>(std::min(to, readEnd) - p);
    const size_t data = std::min(inData, got);
    const bool dataZero = IsZero(page, data);
    const bool zero = dataZero && IsZero(page + data, got - data);
    written = written || !dataZero;
    zeroPage = zeroPage || (p % kPage == 0 && zero);
    if (zeroPage && written) {
      break;
    }
    p = std::min(to, pageEnd);
  }
  lost = zeroPage && written;
  return true;
}

// Whether the bytes at next, behind a chunk, show that the chunk ends
// there: the file ends (tail), a chunk or list header begins (or the first
// bytes of one cut short over bytes never written), the closed 'movi' list
// ends, zeros follow (tail: a page lost, or never written), or a header
// whose id was damaged but whose size leads on to a data chunk or to the
// end of the file. False when a read fails.
bool Walker::FollowsWhole(const Segment &segment, uint64_t next, bool &whole,
                          bool &tail) {
  whole = tail = false;
  uint8_t after[8];
  size_t got = 0;
  if (!Peek(next, after, sizeof after, got)) {
    return false;
  }
  if (got == 0) {
    whole = tail = true;
    return true;
  }
  // A chunk that ends where the closed 'movi' list ends is whole whatever
  // follows: a close cut short may have begun 'idx1' over the stale bytes
  // of an earlier attempt.
  const uint64_t moviEnd = segment.movi + 8 + uint64_t{segment.moviSize};
  // A header cut short over bytes never written leaves its first bytes
  // before zeros: those are taken as far as they go.
  const size_t head = std::min<size_t>(got, 4);
  size_t written = head;
  while (written > 2 && after[written - 1] == 0) {
    --written;
  }
  if (BeginsHeader(after, head) ||
      (written < head && BeginsHeader(after, written)) ||
      (segment.moviSize > 4 && next == moviEnd)) {
    whole = true;
    return true;
  }
  if (std::all_of(after, after + got, [](uint8_t b) { return b == 0; })) {
    whole = tail = true;
    return true;
  }
  if (got < sizeof after) {
    return true;
  }
  const uint32_t size = Get32(after + 4);
  const uint64_t following = next + 8 + uint64_t{size} + (size & 1);
  uint8_t id[4];
  if (following >= size_ || !Peek(following, id, sizeof id, got)) {
    whole = following == size_;
    return following >= size_;
  }
  whole = got == sizeof id && IsNamedDataId(id);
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
    if (got < 8) {
      return true;
    }
    const uint32_t size = Get32(head + 4);
    const uint64_t dataEnd = at + 8 + uint64_t{size};
    const uint64_t next = dataEnd + (size & 1);
    bool broken = true;
    bool dirtyPad = false;
    if (Get32(head) == format::kJunk && size != 0 && next <= size_) {
      // Filler that an earlier repair put over a damaged span or a stray
      // chunk: it stays filler.
      bool whole = false;
      bool tail = false;
      if (!FollowsWhole(segment, next, whole, tail)) {
        return false;
      }
      if (whole) {
        segment.spans.push_back({at, next - at, segment.chunkCount});
        at = next;
        continue;
      }
    } else if (!IsDataId(head)) {
      if (EndsData(head)) {
        return true;
      }
    } else if (dataEnd <= size_) {
      bool index = false;
      if (!HoldsIndexOf(segment, at, size, index)) {
        return false;
      }
      if (index) {
        return true; // the segment's indexes begin here
      }
      uint8_t pad = 0;
      if ((size & 1) != 0 && dataEnd < size_ &&
          !Peek(dataEnd, &pad, 1, got)) {
        return false;
      }
      dirtyPad = pad != 0;
      bool whole = false;
      bool tail = false;
      if (!FollowsWhole(segment, next, whole, tail)) {
        return false;
      }
      // Only the end of the file or zeros behind it: a chunk whose size
      // reads 0 may be a header whose data never arrived, and one that
      // holds a lost page was torn.
      bool lost = false;
      if (whole && tail) {
        if (size == 0) {
          whole = false;
        } else if (!HoldsLostPage(at + 8, dataEnd, lost)) {
          return false;
        }
      }
      broken = !whole || lost;
    }
    if (broken) {
      uint64_t to = 0;
      bool found = false;
      bool ends = false;
      if (!Resync(segment, at, to, found, ends)) {
        return false;
      }
      if (!found) {
        return true; // the torn tail
      }
      segment.spans.push_back({at, to - at, segment.chunkCount});
      at = to;
      if (ends) {
        return true;
      }
      continue;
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

// Whether a rollover's next segment lies behind a complete segment whose
// head reads as nothing the writer wrote (a page lost or zeroed): the
// chunks behind where the head must lie confirm it, and its tags are
// written anew. False when a read fails.
bool Walker::LostSegmentHead(const Segment &segment, Segment &next,
                             bool &found) {
  found = false;
  const uint64_t at = segment.end + (segment.end & 1);
  if (at + kNextSegmentHead + kChunkHeaderBytes > size_) {
    return true;
  }
  next.offset = at;
  next.movi = at + 12;
  next.headTagsLost = true;
  // The first confirmed chunk from where the head's chunks begin on (its
  // own header may be lost with the head).
  uint64_t to = 0;
  bool ends = false;
  if (!Resync(next, next.movi + 12 - kChunkHeaderBytes, to, found, ends)) {
    return false;
  }
  found = found && !ends;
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
  uint8_t moviType[4];
  if (!file_.Read(region_.reserve + 8, moviType, sizeof moviType)) {
    return false;
  }
  // The header region ends where its lists say the 'movi' list begins.
  first.headTagsLost =
      Get32(movi) != format::kList || Get32(moviType) != format::kMovi;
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
    if (!segment.spans.empty() && (whole || found)) {
      // A closed segment's indexes name the chunks of its damaged spans.
      segment.damaged = true;
      return true;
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
    if (!found && !LostSegmentHead(segment, next, found)) {
      return false;
    }
    if (!found) {
      return true;
    }
    segment.closed = true;
    segments.push_back(std::move(next));
  }
}

} // namespace

bool ScanSegments(platform::File &file, uint64_t fileSize,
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
