#include "avi/AviChecker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace sandrel::avi::detail {

void Checker::WalkSegments() {
  const uint64_t size = file_.Size();
  uint64_t position = 0;
  if (size == 0) {
    Error("the file is empty");
    return;
  }
  while (position < size && !Saturated()) {
    const std::string where =
        "segment " + std::to_string(report_.segments.size());
    if (size - position < 12) {
      Error(where + ": " + std::to_string(size - position) + " bytes at " +
            Hex(position) +
            " after the last segment, too few for a RIFF header");
      return;
    }
    if (report_.segments.size() == kMaxSegments) {
      Error("more than " + std::to_string(kMaxSegments) +
            " RIFF segments; the rest from " + Hex(position) + " is not read");
      return;
    }
    uint8_t bytes[12];
    if (!Read(position, bytes, 12)) {
      Error(where + ": cannot read the RIFF header at " + Hex(position));
      return;
    }
    At(position);
    SegmentInfo segment;
    segment.offset = position;
    segment.riffSize = Le32(bytes + 4);
    segment.form = Le32(bytes + 8);
    segment.end = position + 8 + segment.riffSize;
    if (Le32(bytes) != kRiff) {
      Error(where + ": expected \"RIFF\" at " + Hex(position) + ", found '" +
            FourccText(Le32(bytes)) + "'" +
            (report_.segments.empty()
                 ? std::string()
                 : "; the previous segment's size does not lead here"));
      return;
    }
    const uint32_t expectedForm = report_.segments.empty() ? kAvi : kAvix;
    if (segment.form != expectedForm) {
      Error(where + ": RIFF at " + Hex(position) + " has form '" +
            FourccText(segment.form) + "', expected '" +
            FourccText(expectedForm) + "'");
    }
    if (segment.riffSize < 4) {
      Error(where + ": RIFF at " + Hex(position) + " has size " +
            std::to_string(segment.riffSize));
      return;
    }
    if (segment.end > size) {
      Error(where + ": RIFF at " + Hex(position) + " of size " +
            std::to_string(segment.riffSize) + " ends at " + Hex(segment.end) +
            ", past the end of the file at " + Hex(size));
      segment.end = size;
    }
    currentSegment_ = static_cast<uint32_t>(report_.segments.size());
    report_.segments.push_back(segment);
    Record({position, kRiff, segment.riffSize, segment.form});
    if (currentSegment_ == 0) {
      WalkFirstSegment();
    } else {
      WalkLaterSegment();
    }
    position = segment.end + (segment.riffSize & 1);
  }
  if (position != size && !Saturated()) {
    At(position);
    Error("the last segment ends at " + Hex(position) +
          ", but the file ends at " + Hex(size));
  }
}

void Checker::WalkFirstSegment() {
  const SegmentInfo segment = Segment();
  const std::string where = "RIFF 'AVI '";
  const auto children = Children(segment.offset + 12, segment.end, where);
  size_t i = 0;
  At(segment.offset + 12);
  if (children.empty() || !children[0].IsList() ||
      children[0].listType != kHdrl) {
    Error(where + ": the first chunk is not LIST 'hdrl'" +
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
    if (c.IsList() && c.listType == kMrks && !report_.hasMarkerList) {
      ParseMarkers(c);
    } else if (c.IsList() && c.listType == kInfo) {
      // Text tags of other writers; nothing to check.
    } else if (c.id == kJunq || c.id == kJunk) {
      CheckFiller(c);
    } else {
      Error(where + ": unexpected " + Name(c) + " in front of the 'movi' list");
    }
  }
  if (i < children.size()) {
    report_.headerRegionEnd = children[i].offset;
    WalkMovi(children[i]);
    ++i;
  } else {
    At(segment.offset);
    Error(where + ": no LIST 'movi' behind the header region");
    return;
  }
  if (i < children.size() && children[i].id == kIdx1) {
    ParseIdx1(children[i]);
    ++i;
  } else {
    At(segment.offset);
    Error(where + ": no 'idx1' directly behind the 'movi' list");
  }
  for (; i < children.size(); ++i) {
    At(children[i].offset);
    if (children[i].id != kJunk)
      Error(where + ": unexpected " + Name(children[i]));
  }
}

void Checker::WalkLaterSegment() {
  const SegmentInfo segment = Segment();
  const std::string where = "RIFF 'AVIX' at " + Hex(segment.offset);
  const auto children = Children(segment.offset + 12, segment.end, where);
  At(segment.offset);
  if (children.empty() || !children[0].IsList() ||
      children[0].listType != kMovi) {
    Error(where + ": does not start with LIST 'movi'" +
          (children.empty() ? std::string() : " but " + Name(children[0])));
    return;
  }
  WalkMovi(children[0]);
  for (size_t i = 1; i < children.size(); ++i) {
    At(children[i].offset);
    Error(where + ": unexpected " + Name(children[i]) +
          " behind the 'movi' list");
  }
}

void Checker::CheckFiller(const Header &filler) {
  if (report_.fillerChunks++ == 0) {
    report_.fillerId = filler.id;
    report_.fillerOffset = filler.offset;
    report_.fillerSize = filler.size;
  }
  report_.fillerEnd = filler.PaddedEnd();
  At(filler.offset);
  // This writer's filler is zeros; other writers may leave anything in
  // their "JUNK". Past kMaxFillerChecked bytes nothing more is read.
  if (filler.id != kJunq)
    return;
  std::vector<uint8_t> block(65536);
  uint64_t done = 0;
  while (done < filler.size && fillerChecked_ < kMaxFillerChecked) {
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>({block.size(), filler.size - done,
                            kMaxFillerChecked - fillerChecked_}));
    if (!Read(filler.DataBegin() + done, block.data(), n)) {
      Error("cannot read the filler at " + Hex(filler.DataBegin() + done));
      return;
    }
    for (size_t k = 0; k < n; ++k) {
      if (block[k] != 0) {
        Error("filler " + Name(filler) + " holds the non-zero byte " +
              std::to_string(block[k]) + " at " +
              Hex(filler.DataBegin() + done + k));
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
  if (!options_.dataChunks)
    return;
  WalkMoviBody(movi.offset + 12, movi.DataEnd(), false,
               "LIST 'movi' at " + Hex(movi.offset));
}

void Checker::WalkMoviBody(uint64_t begin, uint64_t end, bool inRec,
                           const std::string &where) {
  uint64_t position = begin;
  size_t emptyRun = 0;
  while (position < end && !Saturated()) {
    Header h;
    if (!ReadHeader(position, end, where, h))
      return;
    position = h.PaddedEnd();
    const bool empty = h.size == 0 || (h.IsList() && h.size == 4);
    emptyRun = empty ? emptyRun + 1 : 0;
    if (emptyRun > kMaxEmptyRun) {
      Error(where + ": more than " + std::to_string(kMaxEmptyRun) +
            " empty chunks in a row up to " + Hex(h.offset) +
            "; the rest of the list is not read");
      return;
    }
    int stream = -1;
    if (h.IsList()) {
      if (h.listType == kRec && !inRec) {
        ++Segment().recLists;
        recLists_.emplace_back(h.offset, h.size);
        WalkMoviBody(h.offset + 12, h.DataEnd(), true,
                     "LIST 'rec ' at " + Hex(h.offset));
      } else {
        Error(where + ": unexpected " + Name(h));
      }
    } else if (IsStdIndexId(h.id, stream)) {
      IndexChunkInfo info;
      info.id = h.id;
      info.offset = h.offset;
      info.size = h.size;
      info.segment = currentSegment_;
      info.stream = stream;
      report_.indexChunks.push_back(info);
      ++Segment().indexChunks;
    } else if (h.id == kJunk) {
      // Filler is allowed anywhere.
    } else if ((stream = StreamNumberOf(h.id)) >= 0) {
      if (static_cast<size_t>(stream) >= report_.streams.size()) {
        Error(where + ": data chunk " + Name(h) + " names stream " +
              std::to_string(stream) + ", but the file declares " +
              std::to_string(report_.streams.size()));
        continue;
      }
      ChunkInfo chunk;
      chunk.id = h.id;
      chunk.offset = h.offset;
      chunk.size = h.size;
      chunk.segment = currentSegment_;
      chunk.inRecList = inRec;
      auto &chunks = report_.streams[static_cast<size_t>(stream)].chunks;
      chunkLocations_.push_back({h.offset, stream, chunks.size()});
      chunks.push_back(chunk);
      ++Segment().dataChunks;
    } else {
      Error(where + ": unexpected " + Name(h));
    }
  }
}

} // namespace sandrel::avi::detail
