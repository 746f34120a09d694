// The writer's header region: its snapshot of the writer's state, the
// provisional header lists written at the first Write and at every new
// segment, the final ones written by Close, and the room that streams and
// markers added after the first Write may still take.
#include <algorithm>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "../markers/MarkerRecord.h"
#include "../platform/Clock.h"
#include "../platform/ErrorRecord.h"
#include "Internals.h"
#include "Output.h"
#include "../format/HeaderLayout.h"
#include "../format/HeaderReserve.h"
#include "Durability.h"
#include "WriterSide.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;
using namespace sandrel::format;

void Internals::TakeHeaderSnapshot(const Sandrel &w, HeaderSnapshot &snapshot) {
  snapshot.mainHeader = w.mainHeader;
  snapshot.streamCount = static_cast<uint32_t>(w.streamsEnd - w.streams);
  for (uint32_t i = 0; i < snapshot.streamCount; ++i) {
    const StreamRecord &slot = w.streams[i];
    HeaderStream &stream = snapshot.streams[i];
    stream.header = slot.header;
    stream.format = {slot.format, slot.formatSize};
    stream.chunkId = slot.chunkId;
    stream.maxChunkSize = slot.maxChunkSize;
    stream.superIndex = {slot.superIndex, slot.superIndexCount};
  }
  snapshot.hasOdml = w.segmentIndex != 0;
  snapshot.odmlTotalFrames = w.mainHeader.dwTotalFrames;
  snapshot.headerReserve = w.headerReserve;
}

namespace {

// Zero bytes for clearing the filler, written a block at a time.
constexpr size_t kZeroBlockBytes = size_t{64} << 10;
constexpr uint8_t kZeroBlock[kZeroBlockBytes] = {};

// With ahead, straight to the sink, ahead of what it holds back; the file
// position is then left where it was.
bool WriteAt(SandrelHandle file, uint64_t offset, const uint8_t *bytes,
             size_t count, bool ahead = false) {
  if (ahead) {
    return OutputOf(file).File().WriteAhead(offset, bytes, count);
  }
  return out::SeekTo(file, offset) &&
         out::WriteToFile(file, bytes, static_cast<uint32_t>(count)) == 0;
}

bool WriteZeros(SandrelHandle file, uint64_t from, uint64_t to,
                bool ahead = false) {
  for (uint64_t at = from; at < to;) {
    const auto count =
        static_cast<size_t>(std::min<uint64_t>(kZeroBlockBytes, to - at));
    if (!WriteAt(file, at, kZeroBlock, count, ahead)) {
      return false;
    }
    at += count;
  }
  return true;
}

// Writes the bytes of head at kHeaderListsOffset that differ from before,
// the head the file holds there (no longer than head): the span of those
// that differ within before's length, and all that lies past it.
bool WriteChangedBytes(SandrelHandle file, const std::vector<uint8_t> &before,
                       const std::vector<uint8_t> &head, bool ahead) {
  const size_t length = before.size();
  const auto mismatch =
      std::mismatch(before.begin(), before.end(), head.begin());
  if (mismatch.first != before.end()) {
    const auto first = static_cast<size_t>(mismatch.first - before.begin());
    size_t last = length;
    while (last > first && before[last - 1] == head[last - 1]) {
      --last;
    }
    if (!WriteAt(file, kHeaderListsOffset + first, head.data() + first,
                 last - first, ahead)) {
      return false;
    }
  }
  return head.size() == length ||
         WriteAt(file, kHeaderListsOffset + length, head.data() + length,
                 head.size() - length, ahead);
}

// Zeroes the filler bodies of region, every byte from the head's end up to
// headerReserve but the filler headers.
bool ClearFiller(SandrelHandle file, const HeaderRegion &region,
                 uint64_t headerReserve, bool ahead) {
  uint64_t from = kHeaderListsOffset + uint64_t{region.head.size()};
  for (const FillerChunk &filler : region.fillers) {
    if (!WriteZeros(file, from, filler.offset, ahead)) {
      return false;
    }
    from = filler.offset + kChunkHeaderBytes;
  }
  return WriteZeros(file, from, headerReserve, ahead);
}

} // namespace

// A rewrite over a header region already on disk first puts a whole copy
// of the new head into the last filler's body, where the repair finds it by
// the 'movi' list behind it, then rewrites the head in place, then zeroes
// the copy again: at every moment one whole layout is on disk, and a
// finished file's filler reads zero. When the filler has no room for the
// copy (the head and the copy do not fit between the head's end, the last
// filler header and headerReserve), the head is rewritten in place alone,
// and a rewrite cut short leaves a region that cannot be read back.
//
// Rewrites that succeed leave nothing of the layouts before them: heads
// only grow, so a head covers the earlier head and its first filler header,
// the other filler headers stay where they were (their places depend on
// headerReserve alone), and the copy is zeroed. A write that fails may
// leave anything of its layout behind (part of a copy, of a head, filler
// headers, or, from a first Write that failed, a region laid out for fewer
// streams or markers and its 'movi' header), so after one the next rewrite
// zeroes all of the filler but its headers.
int32_t Internals::WriteHeaderRegion(Sandrel &w, const HeaderSnapshot &snapshot,
                                     bool ahead) {
  const std::optional<HeaderRegion> region = BuildHeaderRegion(snapshot);
  if (!region) {
    return errors::Refuse(AVIERR_FILEWRITE, SANDREL_OP_HEADER_FULL,
                          "cannot write the headers",
                          "they do not fit the region reserved for them");
  }
  std::optional<HeadCopy> copy;
  if (w.headerReserve != 0) {
    copy = BuildHeadCopy(*region, snapshot.headerReserve);
  }
  const bool clearFiller = (w.staleBytes & kStaleRegion) != 0;
  // Until every write below is done, the filler may hold bytes of this
  // layout's copy or of the layout before it.
  w.staleBytes |= kStaleRegion;
  if (copy &&
      !WriteAt(w.hFile, copy->offset, copy->bytes.data(), copy->bytes.size(),
               ahead)) {
    // Undone as far as the file lets: a copy cut short is no copy at all,
    // and the head on disk is untouched.
    WriteZeros(w.hFile, copy->offset, snapshot.headerReserve, ahead);
    return AVIERR_FILEWRITE;
  }
  // With syncs asked for, the copy (and all before it, the indexes the
  // lists point to included) is durable before the head on disk changes.
  WriterSide &side = SideOf(w.index);
  if (w.headerReserve != 0 && !SyncPoint(side, OutputOf(w.hFile).File())) {
    return AVIERR_FILEWRITE;
  }
  // Should the head or a filler header fail from here, the copy stays: the
  // region it describes is the one a repair takes. With the copy on disk,
  // only the bytes that differ from the head the file holds are written
  // (a marker added changes the list's size and adds its bytes behind);
  // a write cut short among them leaves the copy to the repair all the same.
  std::vector<uint8_t> &onDisk = OutputOf(w.hFile).headOnDisk;
  const bool inPlaceKnown = copy && !clearFiller && !onDisk.empty() &&
                            onDisk.size() <= region->head.size();
  std::vector<uint8_t> known;
  known.swap(onDisk); // unknown until the head is written whole
  if (!(inPlaceKnown
            ? WriteChangedBytes(w.hFile, known, region->head, ahead)
            : WriteAt(w.hFile, kHeaderListsOffset, region->head.data(),
                      region->head.size(), ahead))) {
    return AVIERR_FILEWRITE;
  }
  for (const FillerChunk &filler : region->fillers) {
    const auto header = FillerHeader(filler);
    if (!WriteAt(w.hFile, filler.offset, header.data(), header.size(),
                 ahead)) {
      return AVIERR_FILEWRITE;
    }
  }
  // And the new head is durable before its copy goes.
  if (copy && !SyncPoint(side, OutputOf(w.hFile).File())) {
    return AVIERR_FILEWRITE;
  }
  const bool cleared =
      clearFiller
          ? ClearFiller(w.hFile, *region, snapshot.headerReserve, ahead)
      : copy ? WriteZeros(w.hFile, copy->offset, snapshot.headerReserve, ahead)
             : true;
  if (!cleared) {
    return AVIERR_FILEWRITE;
  }
  w.staleBytes &= static_cast<uint8_t>(~kStaleRegion);
  try {
    onDisk = region->head;
  } catch (const std::bad_alloc &) {
    onDisk.clear(); // the next rewrite writes the head whole
  }
  return 0;
}

namespace {

// The lists as they stand between Write calls, from a snapshot of the
// writer's state and its legacy index so far: the region ends at reserve,
// the 'avih' keeps no AVIF_HASINDEX whatever the host's flags (the repair
// tells the two kinds of lists apart by it), each stream's suggested buffer
// size is raised to its largest chunk, and the lengths count the segments
// before the current one, as they stood when it began: the repair adds the
// chunks it finds in it. Written in the middle of a segment, the lists
// leave out what its chunks added.
HeaderSnapshot ProvisionalHeaders(HeaderSnapshot snapshot, uint32_t reserve,
                                  std::span<const AVIINDEXENTRY> entries) {
  snapshot.headerReserve = reserve;
  snapshot.mainHeader.dwFlags &= ~format::kHasIndex;
  for (uint32_t i = 0; i < snapshot.streamCount; ++i) {
    HeaderStream &stream = snapshot.streams[i];
    if (stream.header.dwSuggestedBufferSize < stream.maxChunkSize) {
      stream.header.dwSuggestedBufferSize = stream.maxChunkSize;
    }
  }
  for (const AVIINDEXENTRY &entry : entries) {
    const int stream = StreamOfChunkId(entry.ckid);
    if (stream < 0 || static_cast<uint32_t>(stream) >= snapshot.streamCount ||
        (entry.dwFlags & format::kNoTime) != 0) {
      continue;
    }
    AVIStreamHeader &header = snapshot.streams[stream].header;
    header.dwLength -= header.dwSampleSize != 0
                           ? entry.dwChunkLength / header.dwSampleSize
                           : 1;
  }
  return snapshot;
}

} // namespace

// The one path by which header lists reach the file: the writer's state and
// its markers' payload in a snapshot, which shape turns into the lists of
// one kind (provisional or final), written over the header region. Only
// this file instantiates it.
template <typename Shape>
int32_t Internals::WriteHeaderLists(Sandrel &w, const Shape &shape,
                                    bool ahead) {
  const std::optional<markers::MarkerPayload> payload =
      markers::BuildMarkerPayload(w.markers);
  if (!payload) {
    return AVIERR_FILEWRITE;
  }
  HeaderSnapshot snapshot;
  TakeHeaderSnapshot(w, snapshot);
  snapshot.markerPayload = {payload->bytes.get(), payload->size};
  return WriteHeaderRegion(w, shape(std::move(snapshot)), ahead);
}

// The header lists as they stand: the counts so far, the super-index
// entries of the segments closed so far and the markers held, in a first
// RIFF that keeps the form type "JUNQ". A file cut short after it can be
// finished from what is on disk.
int32_t Internals::WriteProvisionalHeader(Sandrel &w, uint32_t reserve,
                                          bool ahead) {
  try {
    const int32_t written = WriteHeaderLists(
        w,
        [&](HeaderSnapshot snapshot) {
          return ProvisionalHeaders(std::move(snapshot), reserve,
                                    {w.index, w.indexCount});
        },
        ahead);
    if (written == 0) {
      SideOf(w.index).headerListsBehind = false;
    }
    return written;
  } catch (const std::bad_alloc &) {
    return errors::Refuse(AVIERR_MEMORY, SANDREL_OP_ALLOCATION,
                          "cannot lay out the headers", "out of memory");
  }
}

// Before a chunk, when a stream or marker was added since the lists last
// went to the file: so they reach the file with the write buffer's next
// flush, not only at the next rollover or at Close. While the chunk would
// stay in the buffer with the chunks before it, the rewrite waits: the
// markers and streams added until the buffer hands its bytes over (when it
// fills, or a second after its oldest byte) cost one rewrite, whose bytes go
// to the file ahead of the chunks held, so that they are there before any
// chunk that follows them; and they wait half a second at most. Writing behind or with syncs, the lists are
// rewritten before the next chunk, in order with everything else. On
// failure the file position goes back to the data's end and no chunk is
// written; the next Write tries again.
int32_t Internals::CatchUpProvisionalHeader(Sandrel &w, uint64_t chunkBytes) {
  WriterSide &side = SideOf(w.index);
  if (w.headerReserve == 0 || !side.headerListsBehind) {
    return 0;
  }
  Output &output = OutputOf(w.hFile);
  const bool inOrder =
      output.Behind() != nullptr || side.options.syncMilliseconds != 0;
  const uint64_t end = DataEnd(w);
  if (!inOrder && !HeaderListsDue(w, end, chunkBytes)) {
    return 0;
  }
  // The rewrite syncs while nothing follows the last chunk.
  if (!SyncPointAt(side, w.hFile, end)) {
    return ReturnToFileEnd(w, end, AVIERR_FILEWRITE);
  }
  const int32_t written = RewriteProvisionalHeader(w, !inOrder);
  return written == 0 ? 0 : ReturnToFileEnd(w, DataEnd(w), written);
}

// Notes that the lists on disk lack a stream or marker just added.
void Internals::MarkHeaderListsBehind(Sandrel &w) {
  if (w.headerReserve != 0 && w.index != nullptr) {
    WriterSide &side = SideOf(w.index);
    if (!side.headerListsBehind) {
      side.headerListsBehind = true;
      side.behindSince = host::MonotonicMilliseconds();
    }
    side.shortPathReady = false;
  }
}

bool Internals::HeaderListsDue(const Sandrel &w, uint64_t at,
                               uint64_t chunkBytes) {
  const WriterSide &side = SideOf(w.index);
  return chunkBytes == 0 ||
         !OutputOf(w.hFile).File().Holds(at, chunkBytes - kChunkHeaderBytes) ||
         host::MonotonicMilliseconds() - side.behindSince >= kListsWaitMost;
}

// Between two segments, with the file position where the next segment
// begins, or before a chunk: the position goes back there whatever
// happened, so that a failure leaves the file as it was and the next
// rollover or Write can try again. The lists show the segments as they
// stand: the next one is not open yet, so Close, should it come first,
// never writes shorter lists than these.
int32_t Internals::RewriteProvisionalHeader(Sandrel &w, bool ahead) {
  uint64_t resume = 0;
  if (!out::Tell(w.hFile, resume)) {
    return AVIERR_FILEWRITE;
  }
  const int32_t written = WriteProvisionalHeader(w, w.headerReserve, ahead);
  if (!out::SeekTo(w.hFile, resume)) {
    return AVIERR_FILEWRITE;
  }
  return written;
}

// The header lists finalised from the host's counts, then the first RIFF's
// size and form type "AVI " as the very last bytes: a file whose first RIFF
// says "AVI " is complete.
int32_t Internals::WriteFinalHeaders(Sandrel &w, uint32_t frameCount,
                                     uint32_t sampleCount) {
  const int32_t written = WriteHeaderLists(w, [&](HeaderSnapshot snapshot) {
    return FinalisedHeaders(std::move(snapshot), frameCount, sampleCount);
  });
  if (written != 0) {
    return AVIERR_FILEWRITE;
  }
  // With syncs asked for, everything else is durable before "AVI ", and
  // "AVI " before Close returns.
  platform::File &file = OutputOf(w.hFile).File();
  if (!SyncPoint(SideOf(w.index), file)) {
    return AVIERR_FILEWRITE;
  }
  const auto riffHeader = FinishedRiffHeader(w.firstRiffEnd);
  if (!out::SeekTo(w.hFile, 0) ||
      out::WriteToFile(w.hFile, riffHeader.data(), riffHeader.size()) != 0) {
    return AVIERR_FILEWRITE;
  }
  return SyncPoint(SideOf(w.index), file) ? 0 : AVIERR_FILEWRITE;
}
