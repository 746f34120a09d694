#include "RepairPlan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "../format/ChunkIds.h"
#include "../format/Flags.h"
#include "../format/LegacyIndex.h"
#include "../format/StandardIndex.h"
#include "../format/StreamDigits.h"
#include "../format/StreamHeader.h"
#include "../format/HeaderLayout.h"
#include "ClosingIndexes.h"
#include "LittleEndian.h"
#include "StreamHeaderCheck.h"

namespace sandrel::repair {
namespace {

// "RIFF" size "AVIX" "LIST" size "movi", and a 'rec ' list's header.
constexpr uint64_t kNextSegmentHead = 3 * format::kListHeaderBytes;

// Where closing segment ends it: its standard index chunks (one per stream
// with chunks, in a file of several segments) and, in the first segment,
// 'idx1' behind its data.
uint64_t ClosedSegmentEnd(const Segment &segment, size_t streams, bool first) {
  uint64_t end = segment.dataEnd;
  for (size_t i = 0; i < streams; ++i) {
    if (segment.tally[i].chunks != 0) {
      end += format::StandardIndexChunkBytes(segment.tally[i].chunks);
    }
  }
  if (first) {
    end += format::LegacyIndexChunkBytes(uint64_t{segment.chunkCount} + 1);
  }
  return end;
}

// The segments the provisional header covers: its super index names, for
// each stream, the standard index chunks of the segments closed before it
// was last written, so its entry count tells how far it reaches. 0 when
// it names none; -1 when the counts do not fit the segments on disk.
int CoveredSegments(const ProvisionalHeader &header,
                    const std::vector<Segment> &segments) {
  size_t covered = 0;
  for (size_t i = 0; i < header.streams.size(); ++i) {
    const size_t named = header.streams[i].superIndex.size();
    size_t seen = 0;
    for (size_t s = 0; s < segments.size() && seen < named; ++s) {
      for (const IndexChunkOnDisk &chunk : segments[s].indexChunks) {
        if (chunk.stream == i && ++seen == named) {
          covered = std::max(covered, s + 1);
        }
      }
    }
    if (seen < named) {
      return -1;
    }
  }
  // Every stream's entries name all of its index chunks in those segments.
  for (size_t i = 0; i < header.streams.size(); ++i) {
    size_t inCovered = 0;
    for (size_t s = 0; s < covered; ++s) {
      for (const IndexChunkOnDisk &chunk : segments[s].indexChunks) {
        inCovered += chunk.stream == i ? 1 : 0;
      }
    }
    if (inCovered != header.streams[i].superIndex.size()) {
      return -1;
    }
  }
  return static_cast<int>(covered);
}

// The id that a stream's indexes name: that of the stream's first chunk, as
// the writer takes it. Without a chunk, the provisional 'indx' may still
// name one of the stream's ids; 0 when not even that.
uint32_t StreamChunkId(const ProvisionalHeader &header,
                       const std::vector<Segment> &segments, size_t stream,
                       size_t lastSegment) {
  for (size_t s = 0; s <= lastSegment && s < segments.size(); ++s) {
    if (segments[s].tally[stream].chunks != 0) {
      return segments[s].tally[stream].firstId;
    }
  }
  const uint32_t named = header.streams[stream].indexChunkId;
  return format::IsChunkOfStream(named, static_cast<uint32_t>(stream)) ? named
                                                                       : 0;
}

// The stream header as the writer holds it, from its 'strh' bytes.
AVIStreamHeader StreamHeaderOf(const ProvisionalStream &stream) {
  AVIStreamHeader header{};
  format::DecodeStreamHeader(stream.strh, header);
  return header;
}

struct StreamTotals {
  uint32_t chunks = 0;
  uint32_t length = 0;
  uint32_t maxSize = 0;
  uint32_t chunkId = 0;
  std::vector<SandrelSuperIndexEntry> superIndex;
};

// The region from offset 12 to the 'movi' list as Close leaves it: the
// header lists and filler headers over zero bytes.
bool RegionImage(const format::HeaderSnapshot &snapshot,
                 std::vector<uint8_t> &image) {
  std::optional<format::HeaderRegion> region =
      format::BuildHeaderRegion(snapshot);
  if (!region || region->head.size() + format::kHeaderListsOffset >
                     snapshot.headerReserve) {
    return false;
  }
  image.assign(snapshot.headerReserve - format::kHeaderListsOffset, 0);
  std::copy(region->head.begin(), region->head.end(), image.begin());
  for (const format::FillerChunk &filler : region->fillers) {
    const auto header = format::FillerHeader(filler);
    if (filler.offset < format::kHeaderListsOffset ||
        filler.offset + header.size() > snapshot.headerReserve) {
      return false;
    }
    std::copy(header.begin(), header.end(),
              image.begin() + static_cast<std::ptrdiff_t>(
                                  filler.offset - format::kHeaderListsOffset));
  }
  return true;
}

// The final region as the header read describes it, with its filler zero
// again: a head copy in the filler, a head on disk that a rewrite was cut
// short in, or anything else the filler holds, is written over.
bool FinalRegionImage(const ProvisionalHeader &header,
                      std::vector<uint8_t> &image) {
  format::HeaderSnapshot snapshot;
  std::array<std::vector<SandrelSuperIndexEntry>, format::kMaxStreamCount>
      superIndexes;
  if (header.streams.size() > format::kMaxStreamCount) {
    return false;
  }
  snapshot.mainHeader = header.main;
  snapshot.streamCount = static_cast<uint32_t>(header.streams.size());
  for (size_t i = 0; i < header.streams.size(); ++i) {
    const ProvisionalStream &stream = header.streams[i];
    for (const SuperEntry &entry : stream.superIndex) {
      superIndexes[i].push_back({entry.offset, entry.size, entry.duration});
    }
    format::HeaderStream &out = snapshot.streams[i];
    out.header = StreamHeaderOf(stream);
    out.format = stream.format;
    out.chunkId = stream.indexChunkId;
    out.superIndex = superIndexes[i];
  }
  snapshot.hasOdml = header.hasOdml;
  snapshot.odmlTotalFrames = header.odmlTotalFrames;
  snapshot.markerPayload = header.markerPayload;
  snapshot.headerReserve = static_cast<uint32_t>(header.reserve);
  return RegionImage(snapshot, image);
}

// Whether a header region that says it is final agrees with the file: the
// suggested buffer sizes hold the largest chunks, every standard index
// chunk is in its stream's super index, 'odml' is there with 'AVIX'
// segments. A final header whose own write was cut short shows a
// provisional part here.
bool FinalHeaderAgrees(const ProvisionalHeader &header,
                       const std::vector<Segment> &segments) {
  if (header.hasOdml != (segments.size() > 1)) {
    return false;
  }
  for (size_t i = 0; i < header.streams.size(); ++i) {
    const ProvisionalStream &stream = header.streams[i];
    std::vector<std::pair<uint64_t, uint32_t>> onDisk;
    uint32_t largest = 0;
    for (const Segment &segment : segments) {
      largest = std::max(largest, segment.tally[i].maxSize);
      for (const IndexChunkOnDisk &chunk : segment.indexChunks) {
        if (chunk.stream == i) {
          onDisk.emplace_back(chunk.offset, chunk.bytes);
        }
      }
    }
    if (stream.SuggestedBufferSize() < largest ||
        header.main.dwSuggestedBufferSize < largest ||
        stream.superIndex.size() != onDisk.size() ||
        (!onDisk.empty() &&
         stream.indexChunkId !=
             StreamChunkId(header, segments, i, segments.size() - 1))) {
      return false;
    }
    for (size_t k = 0; k < onDisk.size(); ++k) {
      if (stream.superIndex[k].offset != onDisk[k].first ||
          stream.superIndex[k].size != onDisk[k].second) {
        return false;
      }
    }
  }
  return true;
}

// The writes that put right the indexes and sizes of the first count
// segments, which the repair keeps as they are otherwise.
void AddIndexRepairs(const std::vector<Segment> &segments, size_t count,
                     RepairPlan &plan) {
  for (size_t s = 0; s < count && s < segments.size(); ++s) {
    for (const auto &[offset, bytes] : segments[s].repairs) {
      plan.patches.push_back({offset, bytes});
    }
  }
}

// Zeroes the pad bytes of the chunks kept (those before end) in the first
// count segments that do not read zero.
void AddPadRepairs(const std::vector<Segment> &segments, size_t count,
                   uint64_t end, RepairPlan &plan) {
  for (size_t s = 0; s < count && s < segments.size(); ++s) {
    for (const uint64_t pad : segments[s].dirtyPads) {
      if (pad < end) {
        plan.patches.push_back({pad, std::vector<uint8_t>(1, 0)});
      }
    }
  }
}

PlanResult PlanFinishedHeader(const ProvisionalHeader &header,
                              const std::vector<Segment> &segments,
                              uint64_t fileSize, RepairPlan &plan) {
  // Close was cut short after the final header: only its last write, the
  // first RIFF's header, is missing (and whatever lies behind the file's
  // end is dropped).
  const Segment &last = segments.back();
  if (!last.complete || !FinalHeaderAgrees(header, segments)) {
    return PlanResult::Damaged;
  }
  // The region is written again as its lists describe it: only what
  // differs reaches the file (a head copy, a marker list whose rewrite in
  // place was cut short, bytes of the filler that are not zero).
  if (!FinalRegionImage(header, plan.region)) {
    return PlanResult::Damaged;
  }
  AddIndexRepairs(segments, segments.size(), plan);
  AddPadRepairs(segments, segments.size(), last.end, plan);
  plan.tailOffset = std::min(fileSize, last.end);
  plan.newSize = last.end;
  plan.riffHeader = format::FinishedRiffHeader(segments.front().end);
  plan.segments = static_cast<uint32_t>(segments.size());
  for (const Segment &segment : segments) {
    for (size_t i = 0; i < plan.chunksKept.size(); ++i) {
      plan.chunksKept[i] += segment.tally[i].chunks;
    }
  }
  plan.bytesDropped = fileSize > last.end ? fileSize - last.end : 0;
  return PlanResult::Planned;
}

// Where the repair cuts an unfinished file: the segment of the last whole
// chunk, and how many segments the provisional header covers.
struct Cut {
  size_t last = 0;
  size_t covered = 0;
};

// Finds the cut, and whether the segments on disk are what the writer
// leaves when it is stopped there; false when they are not.
bool FindCut(const ProvisionalHeader &header,
             const std::vector<Segment> &segments, uint64_t fileSize,
             Cut &cut) {
  // The segment of the last whole chunk; the segments behind it (opened by
  // a rollover before the next chunk was whole) are dropped.
  size_t c = 0;
  for (size_t s = 0; s < segments.size(); ++s) {
    if (segments[s].chunkCount != 0) {
      c = s;
    }
  }
  // Behind it lie only segments without chunks. A rollover whose first
  // chunk failed leaves its segment empty, and the next rollover closes
  // it and opens another, so any number of closed empty segments may
  // follow, the last of them perhaps still open; an open one before the
  // last is not the writer's.
  for (size_t s = c + 1; s + 1 < segments.size(); ++s) {
    if (!segments[s].closed || !segments[s].strays.empty()) {
      return false;
    }
  }
  const int coveredCount = CoveredSegments(header, segments);
  if (coveredCount < 0) {
    return false;
  }
  auto covered = static_cast<size_t>(coveredCount);
  // A closed segment without chunks adds no super-index entry and no count:
  // the header covers it whether or not it was rewritten after its close.
  while (covered < c && segments[covered].chunkCount == 0 &&
         segments[covered].closed) {
    ++covered;
  }
  if (covered + 1 < c + 1 || covered > c + 1) {
    return false;
  }
  if (covered == c + 1 && segments.size() == c + 1 &&
      fileSize > ClosedSegmentEnd(segments[c], header.streams.size(), c == 0) +
                     kNextSegmentHead) {
    // The header counts the segment of the last chunk as closed, and no
    // segment follows: only what closing it writes, and the head of the
    // next segment, may lie behind its chunks. More means its sizes are
    // damaged, and the rest of the file would go with the torn tail.
    return false;
  }
  for (size_t s = 0; s < c; ++s) {
    // The header was written again after these segments closed, naming
    // every stream the writer had then: a chunk of a stream it does not
    // name is one whose id was damaged.
    if (!segments[s].strays.empty()) {
      return false;
    }
  }
  if (segments[c].chunks.size() != segments[c].chunkCount) {
    return false;
  }
  cut = {c, covered};
  return true;
}

// Flags of the last segment's chunks: from an index on disk where there
// is one, else as the chunk's data shows (a key frame when nothing tells).
std::vector<IndexedChunk> FlaggedChunks(const Segment &last) {
  std::vector<IndexedChunk> chunks;
  chunks.reserve(last.chunks.size());
  for (const DataChunk &chunk : last.chunks) {
    const auto known = last.knownFlags.find(chunk.offset);
    chunks.push_back({chunk, known != last.knownFlags.end() ? known->second
                             : chunk.flagsFromData != kFlagsNotFromData
                                 ? chunk.flagsFromData
                                 : format::kKeyFrame});
  }
  return chunks;
}

using Totals = std::array<StreamTotals, format::kMaxStreamCount>;

// Each stream's chunks, length, largest chunk, index id and the super index
// of the segments before the last one, up to and with the cut.
Totals StreamTotalsAt(const ProvisionalHeader &header,
                      const std::vector<Segment> &segments, const Cut &cut,
                      const std::vector<IndexedChunk> &chunks) {
  const size_t c = cut.last;
  Totals totals{};
  for (size_t i = 0; i < header.streams.size(); ++i) {
    StreamTotals &stream = totals[i];
    stream.length = header.streams[i].Length();
    // The indexes name the stream's first chunk, as the writer's do; the
    // provisional 'indx' names it too once a segment was closed, but what
    // the chunks say wins over a copy that may be damaged.
    stream.chunkId = StreamChunkId(header, segments, i, c);
    for (size_t s = 0; s <= c; ++s) {
      const StreamTally &tally = segments[s].tally[i];
      stream.chunks += tally.chunks;
      stream.maxSize = std::max(stream.maxSize, tally.maxSize);
    }
    // The super index of the segments before the last one, from their
    // index chunks on disk and the chunks they index (the provisional
    // entries name the same, unless damaged).
    const uint32_t sampleSize = header.streams[i].SampleSize();
    for (size_t s = 0; s < c; ++s) {
      for (const IndexChunkOnDisk &chunk : segments[s].indexChunks) {
        if (chunk.stream == i) {
          const StreamTally &tally = segments[s].tally[i];
          stream.superIndex.push_back(
              {chunk.offset, chunk.bytes,
               sampleSize != 0 ? tally.bytes / sampleSize : tally.chunks});
        }
      }
    }
  }
  if (cut.covered == c) {
    // The provisional header counted the segments before this one; each of
    // the last segment's chunks counts in its stream's length.
    for (const IndexedChunk &indexed : chunks) {
      const ProvisionalStream &stream = header.streams[indexed.chunk.stream];
      if ((indexed.flags & format::kNoTime) == 0) {
        totals[indexed.chunk.stream].length +=
            stream.SampleSize() != 0 ? indexed.chunk.size / stream.SampleSize()
                                     : 1;
      }
    }
  }
  return totals;
}

// Chunks of streams the header does not name, between those kept (before
// dataEnd in the segments up to c), become filler that readers
// skip: no stream list can describe them.
void AddStrayFillers(const std::vector<Segment> &segments, size_t c,
                     uint64_t dataEnd, RepairPlan &plan) {
  for (size_t s = 0; s <= c; ++s) {
    for (const uint64_t stray : segments[s].strays) {
      if (stray < dataEnd) {
        PlannedWrite junk{stray, std::vector<uint8_t>(4)};
        Put32(junk.bytes.data(), format::kJunk);
        plan.patches.push_back(std::move(junk));
      }
    }
  }
}

// Damaged spans between the chunks kept (before dataEnd in segment c,
// the only one that may hold them) become filler that readers skip, so
// that the chunks behind keep their offsets; the report names them.
void AddDamagedSpans(const Segment &last, uint64_t dataEnd, uint32_t kept,
                     uint32_t keptBefore, RepairPlan &plan) {
  for (const DamagedSpan &span : last.spans) {
    if (span.offset + span.bytes > dataEnd) {
      break;
    }
    PlannedWrite junk{span.offset, std::vector<uint8_t>(8)};
    Put32(junk.bytes.data(), format::kJunk);
    Put32(junk.bytes.data() + 4, static_cast<uint32_t>(span.bytes - 8));
    plan.patches.push_back(std::move(junk));
    plan.spans.push_back(
        {span.offset, span.bytes, kept - keptBefore - span.chunksBefore});
  }
}

// The tags of a segment's head that read as nothing the writer wrote.
void AddHeadTags(const Segment &segment, bool first, RepairPlan &plan) {
  if (!segment.headTagsLost) {
    return;
  }
  auto tag = [&plan](uint64_t offset, uint32_t value) {
    PlannedWrite write{offset, std::vector<uint8_t>(4)};
    Put32(write.bytes.data(), value);
    plan.patches.push_back(std::move(write));
  };
  if (!first) {
    tag(segment.offset, format::kRiff);
    tag(segment.offset + 8, format::kAvixForm);
  }
  tag(segment.movi, format::kList);
  tag(segment.movi + 8, format::kMovi);
}

// Closes the last segment as Close closes it: the tail behind its last
// chunk (the pad byte, a standard index chunk per stream in a file of
// several segments, 'idx1' in the first segment), the sizes of its lists
// and of its RIFF, and filler over chunks of streams the header does not
// name. Returns where the segment's data ends.
uint64_t CloseLastSegment(const ProvisionalHeader &header,
                          const std::vector<Segment> &segments, size_t c,
                          const std::vector<IndexedChunk> &chunks,
                          Totals &totals, RepairPlan &plan) {
  const Segment &last = segments[c];
  const bool hasChunks = !chunks.empty();
  // The data ends with the last chunk of a stream the header names: chunks
  // of other streams behind it are dropped with the torn tail.
  const uint64_t dataEnd = hasChunks ? chunks.back().chunk.End()
                                     : last.movi + format::kListHeaderBytes;
  plan.tailOffset =
      hasChunks ? chunks.back().chunk.offset + 8 + chunks.back().chunk.size
                : dataEnd;
  plan.tail.assign(dataEnd - plan.tailOffset, 0); // the pad byte
  if (c > 0) {
    for (size_t i = 0; i < header.streams.size(); ++i) {
      const SuperEntry entry = AppendStandardIndex(
          chunks, static_cast<uint32_t>(i), totals[i].chunkId,
          header.streams[i].SampleSize(), last.offset,
          plan.tailOffset + plan.tail.size(), plan.tail);
      if (entry.size != 0) {
        totals[i].superIndex.push_back(
            {entry.offset, entry.size, entry.duration});
      }
    }
  }
  const uint64_t moviEnd = plan.tailOffset + plan.tail.size();
  const bool keepRec = last.hasRecList && hasChunks;
  const uint32_t recSize =
      keepRec ? static_cast<uint32_t>(dataEnd - last.recList - 8) : 0;
  if (c == 0) {
    AppendLegacyIndex(chunks, last.movi, last.recList, recSize, plan.tail);
  }
  plan.newSize = plan.tailOffset + plan.tail.size();
  AddIndexRepairs(segments, c, plan);
  AddPadRepairs(segments, c + 1, plan.tailOffset, plan);
  auto patch = [&plan](uint64_t offset, uint32_t value) {
    PlannedWrite write{offset, std::vector<uint8_t>(4), true};
    Put32(write.bytes.data(), value);
    plan.patches.push_back(std::move(write));
  };
  if (keepRec) {
    patch(last.recList + 4, recSize);
  }
  patch(last.movi + 4, static_cast<uint32_t>(moviEnd - last.movi - 8));
  AddStrayFillers(segments, c, dataEnd, plan);
  AddHeadTags(segments.front(), true, plan);
  if (c > 0) {
    AddHeadTags(last, false, plan);
  }
  // The RIFF's size, in the first segment too: its header is written again
  // with "AVI " at the very end, but a file whose header region is already
  // final must show its first RIFF complete.
  patch(last.offset + 4, static_cast<uint32_t>(plan.newSize - last.offset - 8));
  return dataEnd;
}

// The header region as Close writes it, from the provisional header and the
// totals, in a file of c + 1 segments.
bool FinishedRegionImage(const ProvisionalHeader &header, const Totals &totals,
                         size_t c, std::vector<uint8_t> &image) {
  const size_t streamCount = header.streams.size();
  format::HeaderSnapshot snapshot;
  snapshot.mainHeader = header.main;
  snapshot.streamCount = static_cast<uint32_t>(streamCount);
  for (size_t i = 0; i < streamCount; ++i) {
    format::HeaderStream &out = snapshot.streams[i];
    out.header = StreamHeaderOf(header.streams[i]);
    out.header.dwLength = totals[i].length;
    out.format = header.streams[i].format;
    out.chunkId = totals[i].chunkId;
    out.maxChunkSize = totals[i].maxSize;
    out.superIndex = totals[i].superIndex;
    snapshot.mainHeader.dwSuggestedBufferSize = std::max<uint32_t>(
        snapshot.mainHeader.dwSuggestedBufferSize, totals[i].maxSize);
  }
  snapshot.hasOdml = c > 0;
  snapshot.markerPayload = header.markerPayload;
  snapshot.headerReserve = static_cast<uint32_t>(header.reserve);
  // The counts Close is given: the frames are stream 0's chunks, the audio
  // length is the audio stream's length as the writer counts it.
  const bool videoFirst =
      streamCount > 0 && header.streams[0].Type() == format::kVideoStream;
  const uint32_t frameCount = streamCount > 0 ? totals[0].chunks : 0;
  const uint32_t sampleCount = videoFirst
                                   ? (streamCount > 1 ? totals[1].length : 0)
                                   : (streamCount > 0 ? totals[0].length : 0);
  return RegionImage(
      format::FinalisedHeaders(snapshot, frameCount, sampleCount), image);
}

PlanResult Plan(const ProvisionalHeader &header,
                const std::vector<Segment> &segments, uint64_t fileSize,
                RepairPlan &plan) {
  for (const Segment &segment : segments) {
    if (segment.damaged) {
      return PlanResult::Damaged;
    }
  }
  if (!StreamHeadersAsWritten(header)) {
    return PlanResult::Damaged;
  }
  if (IsFinal(header, segments.back())) {
    return PlanFinishedHeader(header, segments, fileSize, plan);
  }
  Cut cut;
  if (!FindCut(header, segments, fileSize, cut)) {
    return PlanResult::Damaged;
  }
  const size_t c = cut.last;
  const std::vector<IndexedChunk> chunks = FlaggedChunks(segments[c]);
  Totals totals = StreamTotalsAt(header, segments, cut, chunks);
  const uint64_t dataEnd =
      CloseLastSegment(header, segments, c, chunks, totals, plan);
  if (!FinishedRegionImage(header, totals, c, plan.region)) {
    return PlanResult::Damaged;
  }
  const uint64_t firstRiffEnd = c > 0 ? segments.front().end : plan.newSize;
  plan.riffHeader = format::FinishedRiffHeader(firstRiffEnd);
  plan.segments = static_cast<uint32_t>(c + 1);
  uint32_t kept = 0;
  for (size_t i = 0; i < header.streams.size(); ++i) {
    plan.chunksKept[i] = totals[i].chunks;
    kept += totals[i].chunks;
  }
  uint32_t keptBefore = 0;
  for (size_t s = 0; s < c; ++s) {
    keptBefore += segments[s].chunkCount;
  }
  AddDamagedSpans(segments[c], dataEnd, kept, keptBefore, plan);
  plan.bytesDropped = fileSize > dataEnd ? fileSize - dataEnd : 0;
  return PlanResult::Planned;
}

} // namespace

PlanResult MakeRepairPlan(const ProvisionalHeader &header,
                          const std::vector<Segment> &segments,
                          uint64_t fileSize, RepairPlan &plan) {
  try {
    return Plan(header, segments, fileSize, plan);
  } catch (const std::bad_alloc &) {
    return PlanResult::OutOfMemory;
  }
}

} // namespace sandrel::repair
