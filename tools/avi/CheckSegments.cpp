/*
 * Walks a file's RIFF segments from front to back and checks their layout and the chunks in them.
 * WalkSegments reads each RIFF header, adds the segment to the report and passes it to the walk
 * for the first or for a later segment; both reach the 'movi' list through WalkMovi, which goes
 * down to DataChunk for each data chunk of a declared stream. There the chunk is matched with the
 * index cursors, so the stream headers must be parsed and the cursors started before the list is
 * walked. The steps share the report, the current segment's number and the truncation and
 * nested-RIFF marks, and At sets the position the next problem is reported at.
 */
#include "avi/AviChecker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace sandrel::avi::detail {

// Each pass handles one segment and ends by setting position to where the next must begin. Where
// the header gives no usable next position, the method returns instead of searching for another
// RIFF.
void Checker::WalkSegments() {
  const uint64_t size = file_.Size();
  uint64_t position = 0;
  // The loop below would not run for an empty file, which would then pass without an error.
  if (size == 0) {
    Error("empty-file", "the file is empty");
    return;
  }
  while (position < size && !Saturated()) {
    const std::string where =
        "segment " + std::to_string(report_.segments.size());
    At(position);
    // A RIFF header is 12 bytes: the id, the size and the form, four bytes each.
    if (size - position < 12) {
      Error(report_.segments.empty() ? "short-file" : "trailing-bytes",
            where + ": " + Count(size - position, "byte") + " at " +
                Hex(position) +
                (report_.segments.empty() ? ", too few for a RIFF header"
                                          : " after the last segment, too "
                                            "few for a RIFF header"));
      return;
    }
    if (report_.segments.size() == kMaxSegments) {
      Error("too-many", "more than " + std::to_string(kMaxSegments) +
                            " RIFF segments; the rest from " + Hex(position) +
                            " is not read");
      return;
    }
    uint8_t bytes[12];
    if (!Read(position, bytes, 12)) {
      Error("read-error",
            where + ": cannot read the RIFF header at " + Hex(position));
      return;
    }
    SegmentInfo segment;
    segment.offset = position;
    segment.riffSize = Le32(bytes + 4);
    segment.form = Le32(bytes + 8);
    // The size counts from the form on, so the 8 bytes of id and size are added: a RIFF at 0 of
    // size 100 ends at 108. The sum is made in 64 bits and does not wrap for a size near 4 GiB.
    segment.end = position + 8 + segment.riffSize;
    if (Le32(bytes) != kRiff) {
      // Zeros behind a good segment count as trailing bytes; anything else there means the
      // previous size led to the wrong place.
      const bool zeros = Le32(bytes) == 0 && !report_.segments.empty();
      Error(report_.segments.empty() ? "not-riff"
            : zeros                  ? "trailing-bytes"
                                     : "riff-size",
            where + ": expected \"RIFF\" at " + Hex(position) + ", found '" +
                FourccText(Le32(bytes)) + "'" +
                (report_.segments.empty()
                     ? std::string()
                     : "; the previous segment's size does not lead here"));
      return;
    }
    if (report_.segments.empty() && segment.form == kJunq) {
      // This library's placeholder form until its writer finishes the
      // file: the header region is still empty, nothing is there to check.
      report_.unfinished = true;
      report_.segments.push_back(segment);
      Record({position, kRiff, segment.riffSize, segment.form});
      Error("unfinished",
            "the file is an unfinished recording: its writer never finished "
            "it (the first RIFF's form is still 'JUNQ', its headers are not "
            "written); a repair finishes it");
      return;
    }
    const uint32_t expectedForm = report_.segments.empty() ? kAvi : kAvix;
    // A wrong form is reported but does not stop the walk: the segment's place in the file, not
    // its form, decides how it is walked.
    if (segment.form != expectedForm) {
      Error("riff-form", where + ": RIFF at " + Hex(position) + " has form '" +
                             FourccText(segment.form) + "', expected '" +
                             FourccText(expectedForm) + "'");
    }
    // The size includes the four bytes of the form, so a smaller one would put the segment's end
    // inside the header just read.
    if (segment.riffSize < 4) {
      Error("riff-size", where + ": RIFF at " + Hex(position) + " has size " +
                             std::to_string(segment.riffSize));
      return;
    }
    // Kept apart because segment.end is cut to the file's size below, while the count of missing
    // bytes and the messages need the end the header claims.
    const uint64_t claimedEnd = segment.end;
    const bool streamed = segment.riffSize == kUnknownSize;
    atTruncation_ = claimedEnd > size;
    if (atTruncation_)
      segment.end = size;
    if (streamed) {
      Warning("unknown-size",
              where + ": RIFF at " + Hex(position) +
                  " has the size 0xffffffff its writer leaves when it "
                  "cannot seek back (a pipe); it is taken to run to the end "
                  "of the file");
    }
    currentSegment_ = static_cast<uint32_t>(report_.segments.size());
    // The segment must be in the report before the walk, which reads and fills it through
    // Segment(). The number taken just above is the index this push gives it.
    report_.segments.push_back(segment);
    Record({position, kRiff, segment.riffSize, segment.form});
    // Cleared for each segment, since a value left from an earlier one would send the loop back to
    // that position.
    nestedRiff_ = 0;
    uint64_t chunksEnd = 0;
    if (currentSegment_ == 0) {
      chunksEnd = WalkFirstSegment();
    } else {
      chunksEnd = WalkLaterSegment();
    }
    At(position);
    // Handled ahead of the truncation cases, so a size that also passes the end of the file is put
    // down to the nested RIFF and the walk goes on there. The size it should have leaves out the 8
    // header bytes: for a RIFF at 0 and the next at 5000 it is 4992.
    if (nestedRiff_ != 0) {
      // The size runs into the next segment: the segment ends there.
      Error("riff-size", where + ": RIFF at " + Hex(position) + " has size " +
                             std::to_string(segment.riffSize) +
                             ", which runs past the next RIFF at " +
                             Hex(nestedRiff_) + " (it should be " +
                             std::to_string(nestedRiff_ - position - 8) + ")");
      Segment().end = nestedRiff_;
      position = nestedRiff_;
      continue;
    }
    if (report_.truncated) {
      // A RIFF at 0 of size 1000 claims to end at 1008; if the file ends at 600, 408 bytes are
      // missing.
      report_.missingBytes = claimedEnd - size;
      At(size); // reported where the file was cut
      Error("truncated",
            "the file is cut short: " + where + ", the RIFF at " +
                Hex(position) + ", runs to " + Hex(claimedEnd) +
                " but the file ends at " + Hex(size) + "; " +
                Count(claimedEnd - size, "byte") +
                " are missing (a finished file broken off by a copy or a "
                "full disk; its lost chunks cannot be recovered)");
      return;
    }
    // Here the size passes the end of the file but the walk found no chunk cut off, so the size
    // alone is wrong. A streamed size has had its warning already.
    if (atTruncation_ && !streamed) {
      Error("riff-size", where + ": RIFF at " + Hex(position) + " of size " +
                             std::to_string(segment.riffSize) + " ends at " +
                             Hex(claimedEnd) +
                             ", past the end of the file at " + Hex(size) +
                             ", though its chunks end at " + Hex(chunksEnd));
    }
    if (atTruncation_) {
      position = size;
    } else if ((segment.riffSize & 1) != 0 && segment.end == size) {
      // A RIFF at 0 of size 101 ends at 109 and its pad byte brings the next position to 110. In a
      // file of 109 bytes that byte is missing, so position is set to the file's size rather than
      // one past it.
      Warning("pad-byte", where + ": the pad byte of the odd-sized RIFF at " +
                              Hex(position) +
                              " is missing at the end of the file");
      position = size;
    } else {
      position = segment.end + (segment.riffSize & 1);
    }
  }
  if (position != size && !Saturated()) {
    At(position);
    Error("riff-size", "the last segment ends at " + Hex(position) +
                           ", but the file ends at " + Hex(size));
  }
}

// Returns where the last chunk ends, pad byte included, or where the first would begin if there is
// none; WalkSegments quotes it when the RIFF's size is too large.
uint64_t Checker::WalkFirstSegment() {
  const SegmentInfo segment = Segment();
  const std::string where = "RIFF 'AVI '";
  const auto children = Children(segment.offset + 12, segment.end, where, true);
  const uint64_t chunksEnd =
      children.empty() ? segment.offset + 12 : children.back().PaddedEnd();
  size_t i = 0;
  At(segment.offset + 12);
  if (children.empty() || !children[0].IsList() ||
      children[0].listType != kHdrl) {
    // With nothing read from a truncated file, the truncation error that WalkSegments adds says
    // enough. In the other cases i stays 0, so the loop below looks at the first chunk again and a
    // file that opens with its 'movi' list is still walked.
    if (report_.truncated && children.empty())
      return chunksEnd;
    Error("header-list",
          where + ": the first chunk is not LIST 'hdrl'" +
              (children.empty() ? std::string() : " but " + Name(children[0])));
  } else {
    ParseHdrl(children[0]);
    i = 1;
  }
  // Between the headers and the data: the markers, other writers' LIST
  // 'INFO', and the filler, one or more "JUNQ" or "JUNK" chunks.
  for (; i < children.size(); ++i) {
    const Header &c = children[i];
    At(c.offset);
    if (c.IsList() && c.listType == kMovi)
      break;
    // Once a marker list has been recorded, a second one falls through to the last branch and is
    // reported as unexpected.
    if (c.IsList() && c.listType == kMrks && !report_.hasMarkerList) {
      ParseMarkers(c);
    } else if (c.IsList() && c.listType == kInfo) {
      ParseInfo(c);
    } else if (c.id == kJunq || c.id == kJunk) {
      CheckFiller(c);
    } else {
      Error("header-list",
            where + ": unexpected " + Name(c) + " in front of the 'movi' list");
    }
  }
  // The loop stops at the 'movi' list, so reaching the end means there is none.
  if (i == children.size()) {
    if (report_.truncated)
      return chunksEnd;
    At(segment.offset);
    Error("movi", where + ": no LIST 'movi' behind the header region");
    return chunksEnd;
  }
  const Header &movi = children[i++];
  report_.headerRegionEnd = movi.offset;
  // 'idx1' follows the 'movi' list; others may put chunks between them.
  const Header *idx1 = nullptr;
  // Looks past any chunks in between, so that an 'idx1' in the wrong place is still checked
  // against the data; its place is judged after the walk.
  for (size_t k = i; k < children.size(); ++k) {
    if (children[k].id == kIdx1) {
      idx1 = &children[k];
      break;
    }
  }
  // Must come before WalkMovi: DataChunk compares each chunk with the pending 'idx1' entry as it
  // goes, and does so only while the cursor is active.
  if (idx1 != nullptr)
    StartIdx1(*idx1, movi.offset);
  // WalkMovi returns before its own call when data chunks are not asked for, so this call covers
  // such a read.
  StartSuperIndexes();
  WalkMovi(movi);
  // Four cases: 'idx1' right behind the list is taken; in a truncated file its absence is part of
  // the loss; no 'idx1' at all is accepted when 'avih' does not announce one; the rest is an
  // error, including an 'idx1' further back.
  if (i < children.size() && children[i].id == kIdx1) {
    ++i;
  } else if (report_.truncated) {
    return chunksEnd;
  } else if (idx1 == nullptr && report_.hasMainHeader &&
             (report_.main.flags & kHasIndex) == 0) {
    // No index, and the header says so: readers scan the 'movi' list.
  } else {
    At(segment.offset);
    Error("idx1", where + ": no 'idx1' directly behind the 'movi' list" +
                      std::string(report_.hasMainHeader
                                      ? ", though 'avih' sets AVIF_HASINDEX"
                                      : ""));
  }
  for (; i < children.size(); ++i) {
    At(children[i].offset);
    // An 'idx1' behind other chunks was reported just above and is not reported again.
    if (children[i].id != kJunk && children[i].id != kIdx1)
      Error("header-list", where + ": unexpected " + Name(children[i]));
  }
  return chunksEnd;
}

// Later segments carry data only: the stream headers come from the first segment, and the 'movi'
// list must be the first chunk. If it is not, nothing in the segment is walked, but WalkSegments
// can still go on to the next.
uint64_t Checker::WalkLaterSegment() {
  const SegmentInfo segment = Segment();
  const std::string where = "RIFF 'AVIX' at " + Hex(segment.offset);
  const auto children = Children(segment.offset + 12, segment.end, where, true);
  const uint64_t chunksEnd =
      children.empty() ? segment.offset + 12 : children.back().PaddedEnd();
  At(segment.offset);
  if (children.empty() || !children[0].IsList() ||
      children[0].listType != kMovi) {
    if (report_.truncated && children.empty())
      return chunksEnd;
    Error("movi",
          where + ": does not start with LIST 'movi'" +
              (children.empty() ? std::string() : " but " + Name(children[0])));
    return chunksEnd;
  }
  WalkMovi(children[0]);
  for (size_t i = 1; i < children.size(); ++i) {
    At(children[i].offset);
    // Only "JUNK" may follow, so an 'idx1' or a second 'movi' list here is an error.
    if (children[i].id != kJunk) {
      Error("movi", where + ": unexpected " + Name(children[i]) +
                        " behind the 'movi' list");
    }
  }
  return chunksEnd;
}

// Called once for each filler chunk: the id, offset and size kept are those of the first, while
// the end moves on to that of the latest.
void Checker::CheckFiller(const Header &filler) {
  if (report_.fillerChunks++ == 0) {
    report_.fillerId = filler.id;
    report_.fillerOffset = filler.offset;
    report_.fillerSize = filler.size;
  }
  report_.fillerEnd = filler.PaddedEnd();
  report_.largestFillerSize = std::max(report_.largestFillerSize, filler.size);
  At(filler.offset);
  // This writer's filler is zeros; other writers may leave anything in
  // their "JUNK". Past kMaxFillerChecked bytes nothing more is read.
  if (filler.id != kJunq)
    return;
  // The block must not be larger than kZeros below, or memcmp would read past the end of kZeros.
  std::vector<uint8_t> block(65536);
  uint64_t done = 0;
  while (done < filler.size && fillerChecked_ < kMaxFillerChecked) {
    // The smallest of a block, the rest of the chunk and what is left of the limit, which all
    // fillers share. Within the limit, a filler of 150000 bytes is read as 65536, 65536 and 18928.
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>({block.size(), filler.size - done,
                            kMaxFillerChecked - fillerChecked_}));
    if (!Read(filler.DataBegin() + done, block.data(), n)) {
      Error("read-error",
            "cannot read the filler at " + Hex(filler.DataBegin() + done));
      return;
    }
    static const std::vector<uint8_t> kZeros(65536, 0);
    // Whole blocks of zeros are passed at once; a block that is not is
    // read byte by byte for the first non-zero one.
    for (size_t k = std::memcmp(block.data(), kZeros.data(), n) == 0 ? n : 0;
         k < n; ++k) {
      if (block[k] != 0) {
        Error("filler", "filler " + Name(filler) + " holds the non-zero byte " +
                            std::to_string(block[k]) + " at " +
                            Hex(filler.DataBegin() + done + k));
        // One error per filler chunk is enough; going on could report each of its bytes.
        return;
      }
    }
    done += n;
    fillerChecked_ += n;
  }
}

void Checker::WalkMovi(const Header &movi) {
  SegmentInfo &segment = Segment();
  segment.moviOffset = movi.offset;
  segment.moviSize = movi.size;
  // The list's position and size are already stored, so a read without data chunks still reports
  // them.
  if (!options_.dataChunks)
    return;
  // The cursors start with the first 'movi' list walked, whichever segment
  // holds it.
  StartSuperIndexes();
  WalkMoviBody(movi.offset + 12, movi.DataEnd(), false,
               "LIST 'movi' at " + Hex(movi.offset));
}

// Walks the chunks between begin and end, and calls itself once more for a 'rec ' list, with inRec
// set. A list found inside a 'rec ' list is reported and skipped, so the recursion goes no deeper.
void Checker::WalkMoviBody(uint64_t begin, uint64_t end, bool inRec,
                           const std::string &where) {
  uint64_t position = begin;
  size_t emptyRun = 0;
  while (position < end && !Saturated()) {
    Header h;
    // Without a header there is no size to find the next chunk by, so the rest of the list is
    // given up.
    if (!ReadHeader(position, end, where, h))
      return;
    // Moved on before the chunk is judged, so each branch below, and the continue, goes on with
    // the next chunk.
    position = h.PaddedEnd();
    // A list of size 4 holds nothing but its type. The run of empty chunks is counted per list and
    // starts again at any chunk with content.
    const bool empty = h.size == 0 || (h.IsList() && h.size == 4);
    emptyRun = empty ? emptyRun + 1 : 0;
    if (emptyRun > kMaxEmptyRun) {
      Error("too-many", where + ": more than " + std::to_string(kMaxEmptyRun) +
                            " empty chunks in a row up to " + Hex(h.offset) +
                            "; the rest of the list is not read");
      return;
    }
    int stream = -1;
    if (h.IsList()) {
      if (h.listType == kRec && !inRec) {
        ++Segment().recLists;
        // 'idx1' covers the first segment only. A 'rec ' list without an entry is no error; one
        // with an entry has its id, flag and length checked.
        if (currentSegment_ == 0 && idx1_.active) {
          const PendingEntry *e = Idx1At(h.offset);
          if (e != nullptr) {
            At(e->position);
            const std::string at = "'idx1' entry " + std::to_string(e->number) +
                                   " ('" + FourccText(e->id) + "')";
            if (e->id != kRec) {
              Error("idx1-entry",
                    at + ": names the LIST 'rec ' at " + Hex(h.offset));
            } else {
              if ((e->flags & kIndexList) == 0) {
                Error("idx1-entry",
                      at + ": a 'rec ' list's entry lacks AVIIF_LIST");
              }
              if (e->size != h.size) {
                Error("idx1-entry", at + ": length " + std::to_string(e->size) +
                                        ", but the 'rec ' list's size is " +
                                        std::to_string(h.size));
              }
            }
            // The entry is used up even if it was wrong, and e is not used after this.
            NextIdx1();
          }
        }
        WalkMoviBody(h.offset + 12, h.DataEnd(), true,
                     "LIST 'rec ' at " + Hex(h.offset));
      } else {
        Error("movi", where + ": unexpected " + Name(h));
      }
    } else if (IsStdIndexId(h.id, stream)) {
      ++Segment().indexChunks;
      // The offsets must be in ascending order for the binary search; otherwise a named index
      // chunk could be missed and reported as unnamed.
      if (!std::binary_search(namedIndexChunks_.begin(),
                              namedIndexChunks_.end(), h.offset)) {
        IndexChunkInfo info;
        info.id = h.id;
        info.offset = h.offset;
        info.size = h.size;
        info.stream = stream;
        report_.indexChunks.push_back(info);
        Error("std-index", "standard index chunk " + Quoted(h.id) + " at " +
                               Hex(h.offset) +
                               " is named by no super-index entry");
      }
    } else if (h.id == kJunk) {
      // Filler is allowed anywhere.
    } else if ((stream = StreamNumberOf(h.id)) >= 0) {
      // DataChunk indexes the per-stream tables with this number unchecked, so it is tested here:
      // "02wb" in a file of two streams is reported and left out of the counts.
      if (static_cast<size_t>(stream) >= report_.streams.size()) {
        Error("unknown-stream", where + ": data chunk " + Name(h) +
                                    " names stream " + std::to_string(stream) +
                                    ", but the file declares " +
                                    std::to_string(report_.streams.size()));
        continue;
      }
      DataChunk(h, stream, inRec);
    } else {
      Error("movi", where + ": unexpected " + Name(h));
    }
  }
}

// Matches one chunk with 'idx1' first and its stream's standard index second, since the key-frame
// check needs the 'idx1' flag. The stream must be a declared one.
void Checker::DataChunk(const Header &h, int stream, bool inRec) {
  const auto s = static_cast<size_t>(stream);
  StreamInfo &info = report_.streams[s];
  ChunkInfo chunk;
  chunk.id = h.id;
  chunk.offset = h.offset;
  chunk.size = h.size;
  chunk.segment = currentSegment_;
  chunk.inRecList = inRec;
  if (currentSegment_ == 0 && idx1_.active) {
    if (const PendingEntry *e = Idx1At(h.offset)) {
      At(e->position);
      // Subtracting the base turns the file position back into the offset as the entry stores it,
      // so the message can be compared with the file's bytes.
      const std::string at = "'idx1' entry " + std::to_string(e->number) +
                             " ('" + FourccText(e->id) + "', offset " +
                             std::to_string(e->target - idx1_.base) + ")";
      if (e->id != h.id) {
        Error("idx1-entry", at + ": the chunk at " + Hex(h.offset) + " is '" +
                                FourccText(h.id) + "'");
      }
      if (e->size != h.size) {
        Error("idx1-entry", at + ": length " + std::to_string(e->size) +
                                ", but the chunk at " + Hex(h.offset) +
                                " has size " + std::to_string(h.size));
      }
      // Set even if the id or size differed: the entry names this chunk, which must not be counted
      // as missing from 'idx1' as well.
      chunk.inIdx1 = true;
      chunk.idx1Flags = e->flags;
      chunk.keyFrame = (e->flags & kIndexKeyFrame) != 0;
      NextIdx1();
    }
  }
  if (currentSegment_ == 0 && report_.segments[0].hasIdx1 && !chunk.inIdx1) {
    // The first missing chunk of each stream is remembered and the rest only counted, so a long
    // run of them costs no memory.
    if (missingIdx1_[s]++ == 0)
      firstMissingIdx1_[s] = {h.offset, h.id};
  }
  if (info.hasSuperIndex) {
    StdCursor &cursor = std_[s];
    if (const PendingEntry *e = StdAt(s, h.offset)) {
      At(e->position);
      // A standard index entry points at the chunk's data, 8 bytes behind its header, so 8 is
      // added back: with base 4000 and a header at 5000, dwOffset is 1008.
      const std::string at = cursor.at + ", standard index entry " +
                             std::to_string(e->number) + " (dwOffset " +
                             std::to_string(e->target + 8 - cursor.base) + ")";
      if (e->size != h.size) {
        Error("std-index-entry", at + ": size " + std::to_string(e->size) +
                                     ", but the chunk at " + Hex(h.offset) +
                                     " has size " + std::to_string(h.size));
      }
      if (chunk.inIdx1 && chunk.keyFrame != e->keyFrame) {
        Error("key-frame", at + ": key-frame bit says " +
                               (e->keyFrame ? "key frame" : "no key frame") +
                               ", 'idx1' flags say the opposite");
      }
      // The 'idx1' flag stands when both indexes name the chunk; the standard index decides only
      // without it.
      if (!chunk.inIdx1)
        chunk.keyFrame = e->keyFrame;
      chunk.inStdIndex = true;
      NextStdEntry(s);
    } else if (cursor.missing++ == 0) {
      cursor.firstMissing = h.offset;
      cursor.firstMissingId = h.id;
    }
  }
  CheckChunkSize(h, s);
  // Counted whether or not the chunk is kept, so TotalBytes() also works when keepChunks is off.
  ++info.walkedChunks;
  info.walkedBytes += h.size;
  ++Segment().dataChunks;
  if (options_.keepChunks)
    info.chunks.push_back(chunk);
}

} // namespace sandrel::avi::detail
