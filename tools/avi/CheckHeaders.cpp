/*
 * Reads the header lists of an AVI file into report_ and records an error where their layout
 * departs from what is expected. ParseHdrl handles the main header and hands the lists below it to
 * ParseStrl, ParseOdml and ParseInfo; ParseStrl passes a super index on to ParseIndx, and
 * ParseMarkers handles the separate marker list. Stream numbers come from the order in which
 * 'strl' lists are parsed, so they must be visited in file order. After most errors parsing goes
 * on with what could be read. At() sets the file position that the errors after it belong to.
 */
#include "avi/AviChecker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace sandrel::avi::detail {

// Children start 12 bytes into a list, behind its FOURCC, size and list type. The first child is
// skipped by the loop only if it was 'avih', so a list that opens with 'strl' still has that
// stream parsed.
void Checker::ParseHdrl(const Header &hdrl) {
  const std::string where = "LIST 'hdrl'";
  const auto children = Children(hdrl.offset + 12, hdrl.DataEnd(), where);
  size_t i = 0;
  At(hdrl.offset);
  if (children.empty() || children[0].id != kAvih) {
    Error("header-list", where + ": does not start with 'avih'");
  } else {
    // A wrong size alone does not stop the reading: the ten fields fill 40 bytes and the other 16
    // of the 56 are reserved.
    if (children[0].size != 56) {
      Error("avih", where + ": 'avih' has size " +
                        std::to_string(children[0].size) + ", expected 56");
    }
    const auto d = Payload(children[0], 56);
    // The last field read, the height, ends at byte 36 + 4 = 40. With less data hasMainHeader
    // stays false, and the checks that rely on it, such as the stream count below, are skipped.
    if (d.size() >= 40) {
      MainHeaderInfo &m = report_.main;
      m.microSecPerFrame = Le32(&d[0]);
      m.maxBytesPerSec = Le32(&d[4]);
      m.paddingGranularity = Le32(&d[8]);
      m.flags = Le32(&d[12]);
      m.totalFrames = Le32(&d[16]);
      m.initialFrames = Le32(&d[20]);
      m.streams = Le32(&d[24]);
      m.suggestedBufferSize = Le32(&d[28]);
      m.width = Le32(&d[32]);
      m.height = Le32(&d[36]);
      report_.hasMainHeader = true;
    }
    i = 1;
  }
  for (; i < children.size(); ++i) {
    const Header &c = children[i];
    At(c.offset);
    if (c.IsList() && c.listType == kStrl) {
      // The misplaced list is still parsed, since leaving it out would shift the numbers of the
      // streams behind it.
      if (report_.hasOdml) {
        Error("header-list", where + ": LIST 'strl' at " + Hex(c.offset) +
                                 " after the 'odml' list");
      }
      ParseStrl(c);
    } else if (c.IsList() && c.listType == kOdml) {
      ParseOdml(c);
    } else if (c.IsList() && c.listType == kInfo) {
      ParseInfo(c);
    } else if (c.id == kJunk) {
      // Room other writers keep for their headers.
    } else {
      Error("header-list", where + ": unexpected " + Name(c));
    }
  }
  // The loop moved the position to the last child; the count error belongs to the list as a whole.
  At(hdrl.offset);
  if (report_.hasMainHeader && report_.main.streams != report_.streams.size()) {
    Error("stream-count",
          "'avih' dwStreams is " + std::to_string(report_.main.streams) +
              " but 'hdrl' holds " + std::to_string(report_.streams.size()) +
              " 'strl' lists");
  }
}

// Builds the stream in a local and appends it at the end whatever errors were found, so list n
// becomes stream n. The number in the messages is the count before the append: 0 for the first
// list.
void Checker::ParseStrl(const Header &strl) {
  StreamInfo stream;
  const std::string where =
      "LIST 'strl' of stream " + std::to_string(report_.streams.size());
  const auto children = Children(strl.offset + 12, strl.DataEnd(), where);
  size_t i = 0;
  At(strl.offset);
  if (children.size() > i && children[i].id == kStrh) {
    const Header &c = children[i++];
    stream.strhSize = c.size;
    stream.strhOffset = c.offset;
    // 48 bytes reach to the end of dwSampleSize (44 + 4). The frame rectangle behind it may be
    // missing without an error.
    if (c.size < 48) {
      Error("strl", where + ": 'strh' has size " + std::to_string(c.size) +
                        ", too small");
    }
    // Padding to 56 bytes keeps the reads below inside the vector when 'strh' is short; missing
    // fields read as 0. A 'strh' of 24 bytes, for example, yields its scale (bytes 20 to 23) but a
    // rate of 0, and so the error below as well.
    auto d = Payload(c, 56);
    d.resize(56, 0);
    StreamHeaderInfo &h = stream.header;
    h.fccType = Le32(&d[0]);
    h.fccHandler = Le32(&d[4]);
    h.flags = Le32(&d[8]);
    h.priority = Le16(&d[12]);
    h.language = Le16(&d[14]);
    h.initialFrames = Le32(&d[16]);
    h.scale = Le32(&d[20]);
    h.rate = Le32(&d[24]);
    h.start = Le32(&d[28]);
    h.length = Le32(&d[32]);
    h.suggestedBufferSize = Le32(&d[36]);
    h.quality = Le32(&d[40]);
    h.sampleSize = Le32(&d[44]);
    for (int k = 0; k < 4; ++k) {
      h.frame[k] = static_cast<int16_t>(Le16(&d[48 + 2 * k]));
    }
    // Rate divided by scale is the number of samples per second, so neither may be 0.
    if (h.scale == 0 || h.rate == 0) {
      Error("strl", where + ": 'strh' has dwScale " + std::to_string(h.scale) +
                        " and dwRate " + std::to_string(h.rate));
    }
  } else {
    Error("strl", where + ": does not start with 'strh'");
  }
  // The index moved on only if 'strh' was found, so a 'strf' in first place is still taken as the
  // format.
  if (children.size() > i && children[i].id == kStrf) {
    const Header &c = children[i++];
    stream.format = Payload(c, c.size);
    // Without a 'strh' the type is 0, and neither of the two format checks applies.
    const uint32_t type = stream.header.fccType;
    // A BITMAPINFOHEADER begins with its own size, which must be at least 40. The length is tested
    // first so that Le32 has four bytes to read.
    if (type == kVids &&
        (stream.format.size() < 40 || Le32(stream.format.data()) < 40)) {
      Error("strl",
            where + ": 'strf' of a video stream holds no BITMAPINFOHEADER");
    }
    // 16 bytes are the fields up to the bits per sample; the cbSize field behind them may be
    // absent.
    if (type == kAuds && stream.format.size() < 16) {
      Error("strl",
            where + ": 'strf' of an audio stream holds no WAVEFORMATEX");
    }
  } else {
    Error("strl", where + ": no 'strf' behind 'strh'");
  }
  // Behind the format: the super index, and the optional chunks other
  // writers add (codec data, a name, video properties, room).
  for (; i < children.size(); ++i) {
    const uint32_t id = children[i].id;
    At(children[i].offset);
    // Only the first 'indx' is parsed. A second one fails this test and is reported as unexpected
    // by the branch below.
    if (id == kIndx && !stream.hasSuperIndex) {
      ParseIndx(children[i], stream, where);
    } else if (id != kStrd && id != kStrn && id != kVprp && id != kJunk) {
      Error("strl", where + ": unexpected " + Name(children[i]));
    }
  }
  report_.streams.push_back(std::move(stream));
}

// Marks the stream as having a super index before any check, so a damaged 'indx' counts as present
// but may leave superIndex empty.
void Checker::ParseIndx(const Header &indx, StreamInfo &stream,
                        const std::string &where) {
  stream.hasSuperIndex = true;
  stream.superIndexOffset = indx.offset;
  At(indx.offset);
  if (indx.size < 24) {
    Error("indx", where + ": 'indx' has size " + std::to_string(indx.size) +
                      ", too small for its header");
    return;
  }
  const auto d = Payload(indx, 24);
  const uint16_t longsPerEntry = Le16(&d[0]);
  const uint8_t subType = d[2];
  const uint8_t type = d[3];
  const uint32_t inUse = Le32(&d[4]);
  stream.superIndexChunkId = Le32(&d[8]);
  // Four longs make 16 bytes. The entries are read with that fixed size even if the field says
  // otherwise.
  if (longsPerEntry != 4 || subType != 0 || type != 0) {
    Error("indx", where + ": 'indx' has wLongsPerEntry " +
                      std::to_string(longsPerEntry) + ", bIndexSubType " +
                      std::to_string(subType) + ", bIndexType " +
                      std::to_string(type) +
                      "; expected 4, 0, 0 (an index of indexes)");
  }
  // Bytes 12 to 23 are reserved; one error covers them, however many are set.
  for (int k = 12; k < 24; ++k) {
    if (d[static_cast<size_t>(k)] != 0) {
      Error("indx", where + ": 'indx' dwReserved is not zero");
      break;
    }
  }
  // A size of 4120, for example, holds (4120 - 24) / 16 = 256 entries; a remainder of less than 16
  // bytes is ignored. The check above keeps the subtraction from wrapping.
  stream.superIndexCapacity = (indx.size - 24) / 16;
  if (inUse > stream.superIndexCapacity) {
    Error("indx", where + ": 'indx' says " + std::to_string(inUse) +
                      " entries in use but its size " +
                      std::to_string(indx.size) + " holds " +
                      std::to_string(stream.superIndexCapacity));
  }
  // Only the entries in use are read; their count is bounded by the
  // chunk's size, which lies inside the file.
  const uint32_t n = std::min(inUse, stream.superIndexCapacity);
  std::vector<uint8_t> entries(static_cast<size_t>(n) * 16);
  if (!Read(indx.DataBegin() + 24, entries.data(), entries.size())) {
    Error("indx", where + ": cannot read the 'indx' entries");
    return;
  }
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t *e = &entries[16 * static_cast<size_t>(k)];
    // An entry is an 8-byte file offset, the 4-byte size of the index chunk and its 4-byte
    // duration.
    stream.superIndex.push_back({Le64(e), Le32(e + 8), Le32(e + 12)});
  }
}

// Sets hasOdml before looking for 'dmlh', so ParseHdrl reports a later 'strl' even if this list is
// damaged. A second list is reported but parsed too, and its frame count replaces the first.
void Checker::ParseOdml(const Header &odml) {
  if (report_.hasOdml) {
    Error("odml", "a second LIST 'odml' at " + Hex(odml.offset));
  }
  report_.hasOdml = true;
  const auto children =
      Children(odml.offset + 12, odml.DataEnd(), "LIST 'odml'");
  At(odml.offset);
  if (children.empty() || children[0].id != kDmlh) {
    Error("odml", "LIST 'odml' holds no 'dmlh'");
    return;
  }
  if (children[0].size < 4) {
    Error("odml", "'dmlh' has size " + std::to_string(children[0].size));
    return;
  }
  // Kept so that CheckLengths can place its warning on this chunk.
  dmlhOffset_ = children[0].offset;
  const auto d = Payload(children[0], 4);
  report_.odmlTotalFrames = Le32(d.data());
  for (size_t i = 1; i < children.size(); ++i) {
    if (children[i].id != kJunk)
      Error("odml", "LIST 'odml': unexpected " + Name(children[i]));
  }
}

// Takes the parts of a marker in order: 'strm', 'time', an optional 'dura', then texts. The index
// passes a part only when a step accepts it, so a part that fits no step ends up in the text loop
// and is reported there.
void Checker::ParseMarkers(const Header &mrks) {
  report_.hasMarkerList = true;
  const std::string where = "LIST 'mrks'";
  const auto marks = Children(mrks.offset + 12, mrks.DataEnd(), where);
  if (marks.empty()) {
    Error("markers", where + ": holds no marker");
  }
  At(mrks.offset);
  for (const Header &mark : marks) {
    At(mark.offset);
    if (!mark.IsList() || mark.listType != kMark) {
      Error("markers", where + ": unexpected " + Name(mark));
      continue;
    }
    const std::string at = "LIST 'mark' at " + Hex(mark.offset);
    const auto parts = Children(mark.offset + 12, mark.DataEnd(), at);
    MarkerInfo marker;
    size_t i = 0;
    if (parts.size() > i && parts[i].id == kStrm && parts[i].size == 4) {
      const auto d = Payload(parts[i], 4);
      if (Le32(d.data()) != 0) {
        Error("markers", at + ": 'strm' holds " +
                             std::to_string(Le32(d.data())) + ", expected 0");
      }
      ++i;
    } else {
      Error("markers", at + ": does not start with a 4-byte 'strm'");
    }
    if (parts.size() > i && parts[i].id == kTime && parts[i].size == 8) {
      marker.time = static_cast<int64_t>(Le64(Payload(parts[i], 8).data()));
      ++i;
    } else {
      Error("markers", at + ": no 8-byte 'time' behind 'strm'");
    }
    if (parts.size() > i && parts[i].id == kDura) {
      if (parts[i].size != 8) {
        Error("markers",
              at + ": 'dura' has size " + std::to_string(parts[i].size));
      } else {
        marker.duration =
            static_cast<int64_t>(Le64(Payload(parts[i], 8).data()));
        if (*marker.duration == 0) {
          Error("markers",
                at + ": 'dura' holds 0; a marker without duration has none");
        }
      }
      // A 'dura' of the wrong size is passed as well, or the text loop would report it a second
      // time.
      ++i;
    }
    // Texts in the fixed order cmnt, chap, href, trgt, each at most once.
    const std::array<std::pair<uint32_t, std::optional<std::string> *>, 4>
        texts{{{kCmnt, &marker.comment},
               {kChap, &marker.chapter},
               {kHref, &marker.href},
               {kTrgt, &marker.target}}};
    // The search starts behind the last text found, which enforces both order and uniqueness.
    // After 'chap' it starts at 2, so a following 'cmnt' or second 'chap' is not found and is
    // reported, while 'trgt' is accepted with 'href' left out.
    size_t nextText = 0;
    for (; i < parts.size(); ++i) {
      size_t k = nextText;
      while (k < texts.size() && texts[k].first != parts[i].id)
        ++k;
      if (k == texts.size()) {
        Error("markers", at + ": unexpected or misplaced " + Name(parts[i]));
        continue;
      }
      nextText = k + 1;
      const auto d = Payload(parts[i], parts[i].size);
      // An empty text also lacks its NUL. Both branches store a string, which the UTF-8 check
      // relies on when it dereferences the optional.
      if (d.empty() || d.back() != 0) {
        Error("marker-text", at + ": text " + Name(parts[i]) +
                                 " does not end with a NUL byte");
        *texts[k].second = std::string(d.begin(), d.end());
      } else {
        *texts[k].second = std::string(d.begin(), d.end() - 1);
        if ((*texts[k].second)->find('\0') != std::string::npos) {
          Error("marker-text",
                at + ": text " + Name(parts[i]) + " holds a NUL byte");
        }
      }
      if (!IsUtf8(**texts[k].second)) {
        Error("marker-text", at + ": text " + Name(parts[i]) +
                                 " is not UTF-8, which marker texts are");
      }
    }
    report_.markers.push_back(std::move(marker));
  }
}

// The limit of 256 texts holds for the whole report, not for one list, since report_.info is
// shared by every call.
void Checker::ParseInfo(const Header &info) {
  const std::string where = "LIST 'INFO' at " + Hex(info.offset);
  for (const Header &tag : Children(info.offset + 12, info.DataEnd(), where)) {
    // Texts of other writers ('ISFT', 'INAM', ...): shown, not judged.
    if (tag.IsList() || report_.info.size() >= 256)
      continue;
    const auto d = Payload(tag, 4096);
    std::string text(d.begin(), d.end());
    // Padding of several NUL bytes is removed too; a text of nothing else is listed as empty.
    while (!text.empty() && text.back() == '\0')
      text.pop_back();
    report_.info.push_back({tag.id, std::move(text)});
  }
}

} // namespace sandrel::avi::detail
