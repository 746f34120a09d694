/*
 * Checks an AVI file against a strict layout and returns what it found together with a list of
 * readable errors. It first walks the RIFF segments in file order, storing header fields, streams,
 * markers, data chunks and index chunks in one report. Later passes then resolve the old-style
 * index and the OpenDML indexes against the recorded chunks, and finally look for chunks that no
 * index names. The passes share the report and a sorted table of chunk positions, and each relies
 * on marks left by the ones before it, so their order matters. An error is recorded rather than
 * thrown, and checking goes on wherever the next position is still known.
 */
#include "support/avi/AviStructure.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace sandrel::test::avi {
namespace {

// These ids are compared with values read by Le32, so the first character of the text has to sit
// in the lowest byte.
constexpr uint32_t kRiff = Fourcc("RIFF");
constexpr uint32_t kList = Fourcc("LIST");
constexpr uint32_t kAvi = Fourcc("AVI ");
constexpr uint32_t kAvix = Fourcc("AVIX");
constexpr uint32_t kHdrl = Fourcc("hdrl");
constexpr uint32_t kAvih = Fourcc("avih");
constexpr uint32_t kStrl = Fourcc("strl");
constexpr uint32_t kStrh = Fourcc("strh");
constexpr uint32_t kStrf = Fourcc("strf");
constexpr uint32_t kIndx = Fourcc("indx");
constexpr uint32_t kOdml = Fourcc("odml");
constexpr uint32_t kDmlh = Fourcc("dmlh");
constexpr uint32_t kMrks = Fourcc("mrks");
constexpr uint32_t kMark = Fourcc("mark");
constexpr uint32_t kStrm = Fourcc("strm");
constexpr uint32_t kTime = Fourcc("time");
constexpr uint32_t kDura = Fourcc("dura");
constexpr uint32_t kCmnt = Fourcc("cmnt");
constexpr uint32_t kChap = Fourcc("chap");
constexpr uint32_t kHref = Fourcc("href");
constexpr uint32_t kTrgt = Fourcc("trgt");
// Both filler ids are accepted between the header lists and 'movi', but inside 'movi' only "JUNK"
// is skipped; a "JUNQ" there is reported as unexpected.
constexpr uint32_t kJunq = Fourcc("JUNQ");
constexpr uint32_t kJunk = Fourcc("JUNK");
constexpr uint32_t kMovi = Fourcc("movi");
// The trailing space is part of the id, as in "AVI ", because an id is always four bytes long.
constexpr uint32_t kRec = Fourcc("rec ");
constexpr uint32_t kIdx1 = Fourcc("idx1");
constexpr uint32_t kVids = Fourcc("vids");
constexpr uint32_t kAuds = Fourcc("auds");

// This bit belongs to the flags of 'avih'. kIndexKeyFrame has the same value but is tested on the
// flags of a single 'idx1' entry, so the two are not interchangeable.
constexpr uint32_t kHasIndex = 0x10;
constexpr uint32_t kIndexList = 0x1;
constexpr uint32_t kIndexKeyFrame = 0x10;
// Standard indexes keep this bit in the top of the size field, and it is set when the chunk is not
// a key frame, the reverse of the 'idx1' flag.
constexpr uint32_t kNotKeyFrame = 0x80000000u;

// A badly damaged file can produce an error per chunk or index entry; beyond this count errors are
// only counted, and Run adds one closing line with that number.
constexpr size_t kMaxErrors = 200;

// The longest result is "0x" plus 16 digits and the terminator, 19 bytes, which fits the buffer.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(value));
  return text;
}

uint16_t Le16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// The bytes are widened to uint32_t before shifting, since a plain uint8_t would be promoted to
// int and a top byte of 0x80 or more would be shifted into the sign bit.
uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// The low half comes first in the file, so p + 4 supplies the upper 32 bits; it is widened before
// the shift, which would otherwise exceed its type.
uint64_t Le64(const uint8_t *p) {
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4))
                                              << 32;
}

// Returns -1 for a byte that is no hex digit, which callers use as their test for "not a stream
// number".
int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Accepts the stream number on either side of "ix": "ix01" gives stream 1 and "1Fix" gives 1 * 16
// + 15 = 31. The parameter stream is written only when the result is true.
bool IsStdIndexId(uint32_t id, int &stream) {
  const auto b0 = static_cast<uint8_t>(id), b1 = static_cast<uint8_t>(id >> 8),
             b2 = static_cast<uint8_t>(id >> 16),
             b3 = static_cast<uint8_t>(id >> 24);
  if (b2 == 'i' && b3 == 'x' && HexDigit(b0) >= 0 && HexDigit(b1) >= 0) {
    stream = HexDigit(b0) * 16 + HexDigit(b1);
    return true;
  }
  if (b0 == 'i' && b1 == 'x' && HexDigit(b2) >= 0 && HexDigit(b3) >= 0) {
    stream = HexDigit(b2) * 16 + HexDigit(b3);
    return true;
  }
  return false;
}

/// A chunk header as found in the file.
struct Header {
  uint64_t offset = 0; // position of the id
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t listType = 0; // for RIFF and LIST
  // The sums are done in 64 bits, so a size near 4 GiB cannot wrap. With offset 100 and size 5,
  // the data runs from 108 to 113 and the next chunk starts at 114.
  uint64_t DataBegin() const { return offset + 8; }
  uint64_t DataEnd() const { return offset + 8 + size; }
  // RIFF chunks start at even positions, so an odd size is followed by one pad byte that the size
  // field does not count.
  uint64_t PaddedEnd() const { return DataEnd() + (size & 1); }
  // True for LIST alone. A nested RIFF header also gets a listType from ReadHeader but is not
  // treated as a list by the walkers.
  bool IsList() const { return id == kList; }
};

// Holds the state of one check. The report is moved out at the end of Run, so an instance serves
// for a single run.
class Checker {
public:
  explicit Checker(const ByteSource &file) : file_(file) {}

  AviReport Run() {
    // The walk has to come first because it fills the chunk table the index checks search.
    // CheckIdx1 runs before CheckSuperIndexes, which compares its key-frame bits with those from
    // 'idx1', and CheckCoverage reads the marks that both have set.
    WalkSegments();
    CheckIdx1();
    CheckSuperIndexes();
    CheckCoverage();
    // Pushed directly instead of through Error, which would only count it because the list is
    // already full.
    if (suppressed_ > 0) {
      report_.errors.push_back(std::to_string(suppressed_) +
                               " further errors not listed");
    }
    // A member is not moved implicitly on return, so without std::move the whole report would be
    // copied.
    return std::move(report_);
  }

private:
  // Held by reference, so the source must outlive the checker.
  const ByteSource &file_;
  AviReport report_;
  size_t suppressed_ = 0;
  // Every data chunk, in file order: (offset, stream, position in its list).
  struct Location {
    uint64_t offset;
    int stream;
    size_t index;
  };
  // ChunkAt does a binary search here, so the offsets must ascend. They do because segments,
  // chunks and 'rec ' contents are visited strictly front to back.
  std::vector<Location> chunkLocations_;
  std::vector<std::pair<uint64_t, uint32_t>> recLists_; // offset, size
  // Index into report_.segments of the segment being walked; recorded chunks are stamped with it
  // so that the index checks can tell the segments apart.
  uint32_t currentSegment_ = 0;

  void Error(const std::string &text) {
    if (report_.errors.size() < kMaxErrors) {
      report_.errors.push_back(text);
    } else {
      ++suppressed_;
    }
  }

  // Rejects a range outside the file before asking the source. Subtracting offset from the size,
  // after testing offset, avoids the wrap that offset + length could suffer with a hostile-looking
  // 64-bit offset from an index. An out-of-range request leaves zeros in the buffer, so callers
  // that go on after a failure do not use uninitialised bytes.
  bool Read(uint64_t offset, void *out, size_t length) {
    if (offset > file_.Size() || length > file_.Size() - offset) {
      std::memset(out, 0, length);
      return false;
    }
    return file_.Read(offset, out, length);
  }

  /// Reads the header at offset, which must lie (with its list type for
  /// RIFF and LIST) inside [offset, end). Reports what is wrong.
  bool ReadHeader(uint64_t offset, uint64_t end, const std::string &where,
                  Header &header) {
    uint8_t bytes[12];
    header.offset = offset;
    // The callers pass an offset below end, so this unsigned difference cannot wrap. Between 1 and
    // 7 remaining bytes are reported as stray.
    if (end - offset < 8) {
      Error(where + ": " + std::to_string(end - offset) + " stray bytes at " +
            Hex(offset) + ", too few for a chunk header");
      return false;
    }
    if (!Read(offset, bytes, 8)) {
      Error(where + ": cannot read the chunk header at " + Hex(offset));
      return false;
    }
    header.id = Le32(bytes);
    header.size = Le32(bytes + 4);
    // A chunk reaching past its parent gives no usable position for the next one, so the caller's
    // walk has to stop here. The header region's limits are thereby enforced level by level: no
    // child can extend beyond the list that holds it.
    if (header.DataEnd() > end) {
      Error(where + ": chunk '" + FourccText(header.id) + "' at " +
            Hex(offset) + " of size " + std::to_string(header.size) +
            " ends at " + Hex(header.DataEnd()) + ", past its parent's end " +
            Hex(end));
      return false;
    }
    // The type is the first four bytes of a list's data, which is why a size below 4 is refused
    // and why children start 12 bytes after the list's offset.
    if (header.id == kList || header.id == kRiff) {
      if (header.size < 4) {
        Error(where + ": '" + FourccText(header.id) + "' at " + Hex(offset) +
              " has size " + std::to_string(header.size) +
              ", too small for its type");
        return false;
      }
      if (!Read(offset + 8, bytes + 8, 4)) {
        Error(where + ": cannot read the list type at " + Hex(offset + 8));
        return false;
      }
      header.listType = Le32(bytes + 8);
    }
    // Pad problems are reported but the header still counts as read, since its data lies fully
    // inside the parent. If the pad byte itself falls outside, PaddedEnd is one past end and the
    // caller's loop finishes.
    if ((header.size & 1) != 0) {
      if (header.PaddedEnd() > end) {
        Error(where + ": the pad byte of odd-sized chunk '" +
              FourccText(header.id) + "' at " + Hex(offset) +
              " lies outside its parent (ends at " + Hex(end) + ")");
      } else {
        uint8_t pad = 0;
        if (!Read(header.DataEnd(), &pad, 1) || pad != 0) {
          Error(where + ": the pad byte after chunk '" + FourccText(header.id) +
                "' at " + Hex(header.DataEnd()) + " is " + std::to_string(pad) +
                ", not 0");
        }
      }
    }
    return true;
  }

  std::string Name(const Header &h) const {
    if (h.id == kList || h.id == kRiff) {
      return FourccText(h.id) + " '" + FourccText(h.listType) + "' at " +
             Hex(h.offset);
    }
    return "'" + FourccText(h.id) + "' at " + Hex(h.offset);
  }

  /// The children of [begin, end) in order. Stops at the first header that
  /// cannot be read (reported).
  std::vector<Header> Children(uint64_t begin, uint64_t end,
                               const std::string &where) {
    // Each header read moves the position by at least 8 bytes, even for a chunk of size 0, so the
    // loop ends. Headers found before a failure are kept, so callers can still check the front of
    // a damaged list.
    std::vector<Header> children;
    uint64_t position = begin;
    while (position < end) {
      Header header;
      if (!ReadHeader(position, end, where, header))
        break;
      children.push_back(header);
      position = header.PaddedEnd();
    }
    return children;
  }

  std::vector<uint8_t> Payload(const Header &h, uint32_t limit) {
    // The result has min(size, limit) bytes whether or not the read succeeds. Callers therefore
    // have to check the length, not the success, before they index into it.
    std::vector<uint8_t> bytes(std::min(h.size, limit));
    if (!Read(h.DataBegin(), bytes.data(), bytes.size())) {
      Error("cannot read the data of " + Name(h));
    }
    return bytes;
  }

  // ---------------------------------------------------------------- RIFF
  void WalkSegments() {
    const uint64_t size = file_.Size();
    uint64_t position = 0;
    if (size == 0) {
      Error("the file is empty");
      return;
    }
    while (position < size) {
      const std::string where =
          "segment " + std::to_string(report_.segments.size());
      // Twelve bytes hold the id, the size and the form type. Anything shorter at the end of the
      // file is reported as leftover data.
      if (size - position < 12) {
        Error(where + ": " + std::to_string(size - position) + " bytes at " +
              Hex(position) +
              " after the last segment, too few for a RIFF header");
        return;
      }
      uint8_t bytes[12];
      if (!Read(position, bytes, 12)) {
        Error(where + ": cannot read the RIFF header at " + Hex(position));
        return;
      }
      SegmentInfo segment;
      segment.offset = position;
      segment.riffSize = Le32(bytes + 4);
      segment.form = Le32(bytes + 8);
      // The size field counts from behind itself, hence the 8. A segment at 0 with size 1000 ends
      // at 1008, where the next RIFF header is expected.
      segment.end = position + 8 + segment.riffSize;
      // There is no search for the next RIFF header: without one at this exact position, the walk
      // ends.
      if (Le32(bytes) != kRiff) {
        Error(where + ": expected \"RIFF\" at " + Hex(position) + ", found '" +
              FourccText(Le32(bytes)) + "'" +
              (report_.segments.empty()
                   ? std::string()
                   : "; the previous segment's size does not lead here"));
        return;
      }
      // The form is decided by position in the file. A wrong form is reported, yet the segment is
      // still walked by its position, so further problems in it show up as well.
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
      // The end is cut back to the file size so that the part that exists can still be walked.
      // riffSize keeps the value stored in the file.
      if (segment.end > size) {
        Error(where + ": RIFF at " + Hex(position) + " of size " +
              std::to_string(segment.riffSize) + " ends at " +
              Hex(segment.end) + ", past the end of the file at " + Hex(size));
        segment.end = size;
      }
      // Both statements must precede the walk, because Segment() looks up the entry that is pushed
      // here.
      currentSegment_ = static_cast<uint32_t>(report_.segments.size());
      report_.segments.push_back(segment);
      if (currentSegment_ == 0) {
        WalkFirstSegment();
      } else {
        WalkLaterSegment();
      }
      // An odd riffSize adds a pad byte. If the file stops without it, the position comes out one
      // above the file size and the check after the loop reports that.
      position = segment.end + (segment.riffSize & 1);
    }
    if (position != size) {
      Error("the last segment ends at " + Hex(position) +
            ", but the file ends at " + Hex(size));
    }
  }

  // The reference points into a vector, so it becomes invalid when WalkSegments pushes the next
  // segment; fetch it anew for each one.
  SegmentInfo &Segment() { return report_.segments[currentSegment_]; }

  void WalkFirstSegment() {
    const SegmentInfo segment = Segment();
    const std::string where = "RIFF 'AVI '";
    const auto children = Children(segment.offset + 12, segment.end, where);
    // The index i moves on only when the expected chunk is found. A missing piece is thus reported
    // once and the same child is tried against the next expected piece, in the order hdrl,
    // optional mrks, filler, movi, idx1.
    size_t i = 0;
    if (children.empty() || !children[0].IsList() ||
        children[0].listType != kHdrl) {
      Error(where + ": the first chunk is not LIST 'hdrl'" +
            (children.empty() ? std::string() : " but " + Name(children[0])));
    } else {
      // This has to happen before 'movi' is walked, because the data chunks are sorted into the
      // streams that 'hdrl' declares.
      ParseHdrl(children[0]);
      i = 1;
    }
    if (i < children.size() && children[i].IsList() &&
        children[i].listType == kMrks) {
      ParseMarkers(children[i]);
      ++i;
    }
    if (i < children.size() &&
        (children[i].id == kJunq || children[i].id == kJunk)) {
      CheckFiller(children[i]);
      ++i;
    } else {
      Error(where + ": no \"JUNQ\" filler in front of the 'movi' list");
    }
    if (i < children.size() && children[i].IsList() &&
        children[i].listType == kMovi) {
      report_.headerRegionEnd = children[i].offset;
      WalkMovi(children[i]);
      ++i;
    } else {
      Error(
          where + ": no LIST 'movi' behind the header region" +
          (i < children.size() ? " but " + Name(children[i]) : std::string()));
      // Without 'movi' there is no base for index offsets, so 'idx1' is left unparsed and hasIdx1
      // is not set; CheckIdx1 can then rely on moviOffset.
      return;
    }
    if (i < children.size() && children[i].id == kIdx1) {
      ParseIdx1(children[i]);
      ++i;
    } else {
      Error(where + ": no 'idx1' directly behind the 'movi' list");
    }
    // Whatever is left matched no expected place, including a known list that turns up late or
    // twice.
    for (; i < children.size(); ++i) {
      Error(where + ": unexpected " + Name(children[i]));
    }
  }

  void WalkLaterSegment() {
    const SegmentInfo segment = Segment();
    const std::string where = "RIFF 'AVIX' at " + Hex(segment.offset);
    const auto children = Children(segment.offset + 12, segment.end, where);
    if (children.empty() || !children[0].IsList() ||
        children[0].listType != kMovi) {
      Error(where + ": does not start with LIST 'movi'" +
            (children.empty() ? std::string() : " but " + Name(children[0])));
      return;
    }
    WalkMovi(children[0]);
    // A later segment may hold nothing but its 'movi' list, so an 'idx1' here is reported and not
    // parsed.
    for (size_t i = 1; i < children.size(); ++i) {
      Error(where + ": unexpected " + Name(children[i]) +
            " behind the 'movi' list");
    }
  }

  // ---------------------------------------------------------------- hdrl
  void ParseHdrl(const Header &hdrl) {
    const std::string where = "LIST 'hdrl'";
    const auto children = Children(hdrl.offset + 12, hdrl.DataEnd(), where);
    size_t i = 0;
    if (children.empty() || children[0].id != kAvih) {
      Error(where + ": does not start with 'avih'");
    } else {
      if (children[0].size != 56) {
        Error(where + ": 'avih' has size " + std::to_string(children[0].size) +
              ", expected 56");
      }
      // The ten fields read below take the first 40 bytes, so a short header of at least that
      // length is still used after the size error. A shorter one does not set hasMainHeader, and
      // the checks that depend on it are skipped.
      const auto d = Payload(children[0], 56);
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
      if (c.IsList() && c.listType == kStrl) {
        // The order matters to the checker: stream lists have to come before the OpenDML list. The
        // stream is parsed all the same, which keeps later stream numbers right.
        if (report_.hasOdml) {
          Error(where + ": LIST 'strl' at " + Hex(c.offset) +
                " after the 'odml' list");
        }
        ParseStrl(c);
      } else if (c.IsList() && c.listType == kOdml) {
        ParseOdml(c);
      } else {
        Error(where + ": unexpected " + Name(c));
      }
    }
    // Compared after all children are parsed, since the number of streams is known only then.
    if (report_.hasMainHeader &&
        report_.main.streams != report_.streams.size()) {
      Error("'avih' dwStreams is " + std::to_string(report_.main.streams) +
            " but 'hdrl' holds " + std::to_string(report_.streams.size()) +
            " 'strl' lists");
    }
  }

  void ParseStrl(const Header &strl) {
    StreamInfo stream;
    const std::string where =
        "LIST 'strl' of stream " + std::to_string(report_.streams.size());
    const auto children = Children(strl.offset + 12, strl.DataEnd(), where);
    size_t i = 0;
    if (children.size() > i && children[i].id == kStrh) {
      const Header &c = children[i++];
      stream.strhSize = c.size;
      if (c.size < 48) {
        Error(where + ": 'strh' has size " + std::to_string(c.size) +
              ", too small");
      }
      auto d = Payload(c, 56);
      // Fields missing from a short header read as 0. A 48-byte header, which lacks the four frame
      // values at offset 48, passes the size check and gets a frame of zeros.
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
        // Frame coordinates are signed 16-bit values, so 0xFFFF becomes -1.
        h.frame[k] = static_cast<int16_t>(Le16(&d[48 + 2 * k]));
      }
      if (h.scale == 0 || h.rate == 0) {
        Error(where + ": 'strh' has dwScale " + std::to_string(h.scale) +
              " and dwRate " + std::to_string(h.rate));
      }
    } else {
      Error(where + ": does not start with 'strh'");
    }
    if (children.size() > i && children[i].id == kStrf) {
      const Header &c = children[i++];
      stream.format = Payload(c, c.size);
      const uint32_t type = stream.header.fccType;
      // The length is tested first, so the second test never reads from a shorter block. The first
      // field of the format is its own size, which must cover at least the 40-byte header.
      if (type == kVids &&
          (stream.format.size() < 40 || Le32(stream.format.data()) < 40)) {
        Error(where + ": 'strf' of a video stream holds no BITMAPINFOHEADER");
      }
      if (type == kAuds && stream.format.size() < 16) {
        Error(where + ": 'strf' of an audio stream holds no WAVEFORMATEX");
      }
    } else {
      Error(where + ": no 'strf' behind 'strh'");
    }
    // The super index is optional here. Whether a stream needs one depends on the number of
    // segments, which CheckCoverage decides later.
    if (children.size() > i && children[i].id == kIndx) {
      ParseIndx(children[i++], stream, where);
    }
    for (; i < children.size(); ++i) {
      Error(where + ": unexpected " + Name(children[i]));
    }
    // The stream is stored even after errors. Leaving it out would shift the numbers of the
    // streams behind it and assign their chunks wrongly.
    report_.streams.push_back(std::move(stream));
  }

  void ParseIndx(const Header &indx, StreamInfo &stream,
                 const std::string &where) {
    // Set before the size check, so that even an unusable 'indx' counts as present in
    // CheckCoverage.
    stream.hasSuperIndex = true;
    if (indx.size < 24) {
      Error(where + ": 'indx' has size " + std::to_string(indx.size) +
            ", too small for its header");
      return;
    }
    const auto d = Payload(indx, indx.size);
    const uint16_t longsPerEntry = Le16(&d[0]);
    const uint8_t subType = d[2];
    const uint8_t type = d[3];
    const uint32_t inUse = Le32(&d[4]);
    stream.superIndexChunkId = Le32(&d[8]);
    if (longsPerEntry != 4 || subType != 0 || type != 0) {
      Error(where + ": 'indx' has wLongsPerEntry " +
            std::to_string(longsPerEntry) + ", bIndexSubType " +
            std::to_string(subType) + ", bIndexType " + std::to_string(type) +
            "; expected 4, 0, 0 (an index of indexes)");
    }
    for (int k = 12; k < 24; ++k) {
      if (d[static_cast<size_t>(k)] != 0) {
        Error(where + ": 'indx' dwReserved is not zero");
        break;
      }
    }
    // Each entry takes 16 bytes behind the 24-byte header, so a size of 536 gives (536 - 24) / 16
    // = 32 entries. Spare entries beyond those in use are allowed and are not looked at.
    stream.superIndexCapacity = (indx.size - 24) / 16;
    if (inUse > stream.superIndexCapacity) {
      Error(where + ": 'indx' says " + std::to_string(inUse) +
            " entries in use but its size " + std::to_string(indx.size) +
            " holds " + std::to_string(stream.superIndexCapacity));
    }
    // Limits the loop to entries that lie inside the payload: with room for 32, a count of 40 is
    // reported above and 32 are read.
    const uint32_t n = std::min(inUse, stream.superIndexCapacity);
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t *e = &d[24 + 16 * static_cast<size_t>(k)];
      // An entry is a 64-bit position, then the size of the index chunk and the duration it
      // covers, 32 bits each.
      stream.superIndex.push_back({Le64(e), Le32(e + 8), Le32(e + 12)});
    }
  }

  void ParseOdml(const Header &odml) {
    if (report_.hasOdml) {
      Error("a second LIST 'odml' at " + Hex(odml.offset));
    }
    report_.hasOdml = true;
    const auto children =
        Children(odml.offset + 12, odml.DataEnd(), "LIST 'odml'");
    if (children.empty() || children[0].id != kDmlh) {
      Error("LIST 'odml' holds no 'dmlh'");
      return;
    }
    // Four bytes are enough, as only the leading frame total is used; a longer 'dmlh' is accepted.
    if (children[0].size < 4) {
      Error("'dmlh' has size " + std::to_string(children[0].size));
      return;
    }
    const auto d = Payload(children[0], 4);
    report_.odmlTotalFrames = Le32(d.data());
    for (size_t i = 1; i < children.size(); ++i) {
      Error("LIST 'odml': unexpected " + Name(children[i]));
    }
  }

  // ---------------------------------------------------------------- mrks
  void ParseMarkers(const Header &mrks) {
    report_.hasMarkerList = true;
    const std::string where = "LIST 'mrks'";
    const auto marks = Children(mrks.offset + 12, mrks.DataEnd(), where);
    if (marks.empty()) {
      Error(where + ": holds no marker");
    }
    for (const Header &mark : marks) {
      if (!mark.IsList() || mark.listType != kMark) {
        Error(where + ": unexpected " + Name(mark));
        // A foreign chunk is skipped without adding a marker, so the number of markers stays the
        // number of 'mark' lists.
        continue;
      }
      const std::string at = "LIST 'mark' at " + Hex(mark.offset);
      const auto parts = Children(mark.offset + 12, mark.DataEnd(), at);
      MarkerInfo marker;
      size_t i = 0;
      if (parts.size() > i && parts[i].id == kStrm && parts[i].size == 4) {
        const auto d = Payload(parts[i], 4);
        if (Le32(d.data()) != 0) {
          Error(at + ": 'strm' holds " + std::to_string(Le32(d.data())) +
                ", expected 0");
        }
        ++i;
      } else {
        Error(at + ": does not start with a 4-byte 'strm'");
      }
      if (parts.size() > i && parts[i].id == kTime && parts[i].size == 8) {
        // The temporary vector lives until the end of the full expression, so the pointer is still
        // valid while Le64 reads it. The size test above guarantees the eight bytes.
        marker.time = static_cast<int64_t>(Le64(Payload(parts[i], 8).data()));
        ++i;
      } else {
        Error(at + ": no 8-byte 'time' behind 'strm'");
      }
      if (parts.size() > i && parts[i].id == kDura) {
        if (parts[i].size != 8) {
          Error(at + ": 'dura' has size " + std::to_string(parts[i].size));
        } else {
          marker.duration =
              static_cast<int64_t>(Le64(Payload(parts[i], 8).data()));
          if (*marker.duration == 0) {
            Error(at + ": 'dura' holds 0; a marker without duration has none");
          }
        }
        // The index advances even when the size was wrong; otherwise the text loop would report
        // the same chunk again as unexpected.
        ++i;
      }
      // Texts in the fixed order cmnt, chap, href, trgt, each at most once.
      const std::array<std::pair<uint32_t, std::optional<std::string> *>, 4>
          texts{{{kCmnt, &marker.comment},
                 {kChap, &marker.chapter},
                 {kHref, &marker.href},
                 {kTrgt, &marker.target}}};
      // The search starts behind the last text accepted. After 'chap' (1) and 'href' (2) it starts
      // at 3, so a 'cmnt' or a second 'href' runs to 4 and is reported as misplaced. Such a chunk
      // leaves nextText unchanged, so a following 'trgt' is still taken.
      size_t nextText = 0;
      for (; i < parts.size(); ++i) {
        size_t k = nextText;
        while (k < texts.size() && texts[k].first != parts[i].id)
          ++k;
        if (k == texts.size()) {
          Error(at + ": unexpected or misplaced " + Name(parts[i]));
          continue;
        }
        nextText = k + 1;
        const auto d = Payload(parts[i], parts[i].size);
        // An empty text still needs its NUL and so has size 1; a chunk of size 0 is an error.
        // Without the final NUL all bytes are kept as the text, with it the last byte is dropped.
        if (d.empty() || d.back() != 0) {
          Error(at + ": text " + Name(parts[i]) +
                " does not end with a NUL byte");
          *texts[k].second = std::string(d.begin(), d.end());
        } else {
          *texts[k].second = std::string(d.begin(), d.end() - 1);
          if ((*texts[k].second)->find('\0') != std::string::npos) {
            Error(at + ": text " + Name(parts[i]) + " holds a NUL byte");
          }
        }
      }
      report_.markers.push_back(std::move(marker));
    }
  }

  // -------------------------------------------------------------- filler
  void CheckFiller(const Header &filler) {
    report_.fillerId = filler.id;
    report_.fillerOffset = filler.offset;
    report_.fillerSize = filler.size;
    // The filler is read in blocks, so its size does not decide the memory used. A filler of
    // 150000 bytes takes two full blocks and one of 18928.
    std::vector<uint8_t> block(65536);
    uint64_t done = 0;
    while (done < filler.size) {
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>(block.size(), filler.size - done));
      if (!Read(filler.DataBegin() + done, block.data(), n)) {
        Error("cannot read the filler at " + Hex(filler.DataBegin() + done));
        return;
      }
      for (size_t k = 0; k < n; ++k) {
        if (block[k] != 0) {
          Error("filler " + Name(filler) + " holds the non-zero byte " +
                std::to_string(block[k]) + " at " +
                Hex(filler.DataBegin() + done + k));
          // One non-zero byte is enough; going on could add an error for each byte of a filler
          // that holds real data.
          return;
        }
      }
      done += n;
    }
  }

  // ---------------------------------------------------------------- movi
  void WalkMovi(const Header &movi) {
    SegmentInfo &segment = Segment();
    segment.moviOffset = movi.offset;
    segment.moviSize = movi.size;
    WalkMoviBody(movi.offset + 12, movi.DataEnd(), false,
                 "LIST 'movi' at " + Hex(movi.offset));
  }

  void WalkMoviBody(uint64_t begin, uint64_t end, bool inRec,
                    const std::string &where) {
    uint64_t position = begin;
    while (position < end) {
      Header h;
      if (!ReadHeader(position, end, where, h))
        return;
      // Set before the chunk is examined, so that each branch, including the one that uses
      // continue, moves on to the next chunk.
      position = h.PaddedEnd();
      int stream = -1;
      if (h.IsList()) {
        // A 'rec ' list groups chunks one level deep. Its contents are walked by the same function
        // with inRec set, which turns a further 'rec ' inside it into an error.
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
        // The chunk is not recorded, so an index entry that points at it will later be reported as
        // pointing at no chunk.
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
        // The current length is the position the chunk is about to get, so this line has to stay
        // in front of the push.
        chunkLocations_.push_back({h.offset, stream, chunks.size()});
        chunks.push_back(chunk);
        ++Segment().dataChunks;
      } else {
        Error(where + ": unexpected " + Name(h));
      }
    }
  }

  // Finds a data chunk by the exact position of its header; a position inside a chunk gives null.
  // The pointer refers into a stream's vector and is used only after the walk, when no more chunks
  // are added.
  ChunkInfo *ChunkAt(uint64_t offset) {
    const auto it = std::lower_bound(
        chunkLocations_.begin(), chunkLocations_.end(), offset,
        [](const Location &l, uint64_t o) { return l.offset < o; });
    if (it == chunkLocations_.end() || it->offset != offset)
      return nullptr;
    return &report_.streams[static_cast<size_t>(it->stream)].chunks[it->index];
  }

  /// What lies at a position an index points at, for error messages.
  std::string Describe(uint64_t offset) {
    // Takes the eight bytes at the position as if they were an id and a size, so a wrong offset
    // can be recognised from the message. It is meant for positions where no recorded chunk or
    // list starts.
    uint8_t bytes[8];
    if (!Read(offset, bytes, 8))
      return "nothing (past the end of the file)";
    return "'" + FourccText(Le32(bytes)) + "' size " +
           std::to_string(Le32(bytes + 4)) + ", which is not a chunk header";
  }

  // ---------------------------------------------------------------- idx1
  void ParseIdx1(const Header &idx1) {
    Segment().hasIdx1 = true;
    if (idx1.size % 16 != 0) {
      Error("'idx1' has size " + std::to_string(idx1.size) +
            ", not a multiple of 16");
    }
    // A trailing partial entry is left out: with size 40, 32 bytes are read and give two entries.
    const auto d = Payload(idx1, idx1.size - idx1.size % 16);
    for (size_t k = 0; k + 16 <= d.size(); k += 16) {
      report_.idx1.push_back(
          {Le32(&d[k]), Le32(&d[k + 4]), Le32(&d[k + 8]), Le32(&d[k + 12])});
    }
    // 'hdrl' precedes 'idx1' in the walk, so the flags are known by now if the main header could
    // be read.
    if (report_.hasMainHeader && (report_.main.flags & kHasIndex) == 0) {
      Error("the file has 'idx1' but 'avih' lacks AVIF_HASINDEX");
    }
  }

  void CheckIdx1() {
    if (report_.segments.empty() || !report_.segments[0].hasIdx1)
      return;
    // Offsets count from the 'movi' type field, not from the LIST header. With the list at 4096
    // the base is 4104, and the first chunk, at 4108, has offset 4.
    const uint64_t base = report_.segments[0].moviOffset + 8;
    uint64_t previous = 0;
    for (size_t k = 0; k < report_.idx1.size(); ++k) {
      const Idx1Entry &e = report_.idx1[k];
      const uint64_t target = base + e.offset;
      const std::string at = "'idx1' entry " + std::to_string(k) + " ('" +
                             FourccText(e.id) + "', offset " +
                             std::to_string(e.offset) + ")";
      // Entries must ascend strictly, which also catches repeats. A 'rec ' list's own entry comes
      // before those of its chunks, as its header lies in front of them.
      if (k > 0 && target <= previous) {
        Error(at + ": not behind the previous entry's chunk");
      }
      previous = target;
      // Lists are not in the chunk table, so they are looked up in recLists_, and no chunk is
      // marked for them.
      if (e.id == kRec) {
        const auto it =
            std::find_if(recLists_.begin(), recLists_.end(),
                         [&](const auto &r) { return r.first == target; });
        if (it == recLists_.end()) {
          Error(at + ": no LIST 'rec ' at " + Hex(target) + " but " +
                Describe(target));
        } else {
          if ((e.flags & kIndexList) == 0) {
            Error(at + ": a 'rec ' list's entry lacks AVIIF_LIST");
          }
          if (e.length != it->second) {
            Error(at + ": length " + std::to_string(e.length) +
                  ", but the 'rec ' list's size is " +
                  std::to_string(it->second));
          }
        }
        continue;
      }
      ChunkInfo *chunk = ChunkAt(target);
      // A chunk that exists but lies in a later segment is refused too, since this index covers
      // the first segment only.
      if (chunk == nullptr || chunk->segment != 0) {
        Error(at + ": points at " + Hex(target) + ", where lies " +
              Describe(target));
        continue;
      }
      if (chunk->id != e.id) {
        Error(at + ": the chunk at " + Hex(target) + " is '" +
              FourccText(chunk->id) + "'");
      }
      if (chunk->size != e.length) {
        Error(at + ": length " + std::to_string(e.length) +
              ", but the chunk at " + Hex(target) + " has size " +
              std::to_string(chunk->size));
      }
      if (chunk->inIdx1) {
        Error(at + ": a second entry for the chunk at " + Hex(target));
      }
      // These marks are read by the OpenDML check, which compares key-frame bits, and by
      // CheckCoverage, which counts chunks without the mark.
      chunk->inIdx1 = true;
      chunk->idx1Flags = e.flags;
      chunk->keyFrame = (e.flags & kIndexKeyFrame) != 0;
    }
  }

  // ----------------------------------------------------- OpenDML indexes
  void CheckSuperIndexes() {
    for (size_t s = 0; s < report_.streams.size(); ++s) {
      StreamInfo &stream = report_.streams[s];
      for (size_t k = 0; k < stream.superIndex.size(); ++k) {
        CheckStdIndex(static_cast<int>(s), stream, k);
      }
    }
    // Possible only after all streams are done, because an index chunk may be named by any
    // stream's super index.
    for (const IndexChunkInfo &chunk : report_.indexChunks) {
      if (!chunk.referenced) {
        Error("standard index chunk '" + FourccText(chunk.id) + "' at " +
              Hex(chunk.offset) + " is named by no super-index entry");
      }
    }
  }

  void CheckStdIndex(int s, StreamInfo &stream, size_t k) {
    const SuperIndexEntry &entry = stream.superIndex[k];
    const std::string at = "stream " + std::to_string(s) +
                           " super-index entry " + std::to_string(k) +
                           " (qwOffset " + Hex(entry.offset) + ")";
    auto found = std::find_if(
        report_.indexChunks.begin(), report_.indexChunks.end(),
        [&](const IndexChunkInfo &c) { return c.offset == entry.offset; });
    if (found == report_.indexChunks.end()) {
      Error(at + ": no standard index chunk there but " +
            Describe(entry.offset));
      return;
    }
    IndexChunkInfo &chunk = *found;
    if (chunk.referenced) {
      Error(at + ": the index chunk is named by an earlier entry too");
    }
    chunk.referenced = true;
    if (chunk.stream != s) {
      Error(at + ": the index chunk is '" + FourccText(chunk.id) +
            "', which names stream " + std::to_string(chunk.stream));
    }
    // The super index counts the 8-byte chunk header, the chunk's own size does not: an index
    // chunk of size 1024 needs an entry size of 1032. The sum is made in 64 bits so it cannot
    // wrap.
    if (entry.size != static_cast<uint64_t>(chunk.size) + 8) {
      Error(at + ": dwSize " + std::to_string(entry.size) +
            ", but the index chunk with its header is " +
            std::to_string(static_cast<uint64_t>(chunk.size) + 8) + " bytes");
    }
    if (chunk.size < 24) {
      Error(at + ": the index chunk's size " + std::to_string(chunk.size) +
            " is too small for its header");
      return;
    }
    // The 8 bytes of chunk header and the 24 of index header are read together, so the offsets
    // used below are those of the index header plus 8.
    uint8_t head[32];
    if (!Read(chunk.offset, head, sizeof head)) {
      Error(at + ": cannot read the index chunk");
      return;
    }
    const uint16_t longsPerEntry = Le16(head + 8);
    const uint8_t subType = head[10];
    const uint8_t type = head[11];
    const uint32_t n = Le32(head + 12);
    const uint32_t chunkId = Le32(head + 16);
    const uint64_t baseOffset = Le64(head + 20);
    if (longsPerEntry != 2 || subType != 0 || type != 1) {
      Error(at + ": the index chunk has wLongsPerEntry " +
            std::to_string(longsPerEntry) + ", bIndexSubType " +
            std::to_string(subType) + ", bIndexType " + std::to_string(type) +
            "; expected 2, 0, 1 (an index of chunks)");
    }
    if (chunkId != stream.superIndexChunkId) {
      Error(at + ": the index chunk's dwChunkId '" + FourccText(chunkId) +
            "' differs from the 'indx' dwChunkId '" +
            FourccText(stream.superIndexChunkId) + "'");
    }
    if (StreamNumberOf(chunkId) != s) {
      Error(at + ": dwChunkId '" + FourccText(chunkId) +
            "' does not name stream " + std::to_string(s));
    }
    // Multiplied in 64 bits, so a huge count cannot wrap to a small one. This also bounds the
    // vector allocated below by the size of the chunk. Unused room behind the entries is
    // permitted.
    if (static_cast<uint64_t>(n) * 8 + 24 > chunk.size) {
      Error(at + ": " + std::to_string(n) +
            " entries do not fit the index chunk of size " +
            std::to_string(chunk.size));
      return;
    }
    if (baseOffset >= file_.Size()) {
      Error(at + ": qwBaseOffset " + Hex(baseOffset) +
            " lies past the end of the file");
      return;
    }
    // A different base is reported but still used for the entries, so their own targets are judged
    // by what the file says.
    if (baseOffset != report_.segments[chunk.segment].offset) {
      Error(at + ": qwBaseOffset " + Hex(baseOffset) +
            " is not the position of its segment's RIFF header " +
            Hex(report_.segments[chunk.segment].offset));
    }
    std::vector<uint8_t> entries(static_cast<size_t>(n) * 8);
    if (!Read(chunk.offset + 32, entries.data(), entries.size())) {
      Error(at + ": cannot read the index entries");
      return;
    }
    uint64_t total = 0;
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t dwOffset = Le32(&entries[8 * static_cast<size_t>(j)]);
      const uint32_t dwSize = Le32(&entries[8 * static_cast<size_t>(j) + 4]);
      const uint32_t size = dwSize & ~kNotKeyFrame;
      const bool keyFrame = (dwSize & kNotKeyFrame) == 0;
      // Added before the entry is resolved, so the duration is compared with what the index claims
      // even if some entries point nowhere.
      total += size;
      const std::string e = at + ", standard index entry " + std::to_string(j) +
                            " (dwOffset " + std::to_string(dwOffset) + ")";
      // Standard index offsets point at the data, 8 bytes behind the chunk header. With base 0, a
      // dwOffset of 4116 leads to the header at 4108. Values below 8 have no header in front and
      // are treated as pointing at no chunk.
      const uint64_t target = baseOffset + dwOffset - 8;
      ChunkInfo *data = dwOffset < 8 ? nullptr : ChunkAt(target);
      if (data == nullptr) {
        Error(e + ": points at " + Hex(target) + ", where lies " +
              Describe(target));
        continue;
      }
      if (data->id != chunkId) {
        Error(e + ": the chunk at " + Hex(target) + " is '" +
              FourccText(data->id) + "', not '" + FourccText(chunkId) + "'");
      }
      if (data->size != size) {
        Error(e + ": size " + std::to_string(size) + ", but the chunk at " +
              Hex(target) + " has size " + std::to_string(data->size));
      }
      if (data->segment != chunk.segment) {
        Error(e + ": the chunk at " + Hex(target) + " lies in segment " +
              std::to_string(data->segment) + ", the index in segment " +
              std::to_string(chunk.segment));
      }
      if (data->inStdIndex) {
        Error(e + ": a second entry for the chunk at " + Hex(target));
      }
      // The two indexes are compared only for chunks that 'idx1' names. For the others, such as
      // those in later segments, the standard index is the sole source and sets the value.
      if (data->inIdx1 && data->keyFrame != keyFrame) {
        Error(e + ": key-frame bit says " +
              (keyFrame ? "key frame" : "no key frame") +
              ", 'idx1' flags say the opposite");
      }
      if (!data->inIdx1)
        data->keyFrame = keyFrame;
      data->inStdIndex = true;
    }
    const uint32_t sampleSize = stream.header.sampleSize;
    // With a fixed sample size the duration is counted in samples, otherwise one per chunk.
    // Entries of 1000 and 3000 bytes at sample size 4 give 1000; the same two with sample size 0
    // give 2.
    const uint64_t duration = sampleSize != 0 ? total / sampleSize : n;
    if (entry.duration != duration) {
      Error(at + ": dwDuration " + std::to_string(entry.duration) +
            ", but its index covers " + std::to_string(duration));
    }
  }

  // A chunk that no index names is one that an indexed reader never sees.
  void CheckCoverage() {
    const bool severalSegments = report_.segments.size() > 1;
    for (size_t s = 0; s < report_.streams.size(); ++s) {
      const StreamInfo &stream = report_.streams[s];
      size_t missingIdx1 = 0, missingStd = 0;
      const ChunkInfo *firstIdx1 = nullptr, *firstStd = nullptr;
      for (const ChunkInfo &c : stream.chunks) {
        // A stored chunk implies that there is a segment 0. If the file has no 'idx1' at all, the
        // missing index was reported during the walk and is not repeated for the chunks.
        if (c.segment == 0 && report_.segments[0].hasIdx1 && !c.inIdx1) {
          if (missingIdx1++ == 0)
            firstIdx1 = &c;
        }
        // A standard index names a single chunk id, so chunks of the stream with a different id,
        // for example "00db" beside "00dc", are not expected in it.
        if (stream.hasSuperIndex && c.id == stream.superIndexChunkId &&
            !c.inStdIndex) {
          if (missingStd++ == 0)
            firstStd = &c;
        }
      }
      // The gaps are summed up in one line per stream and index kind, so one missing index does
      // not use up the error limit.
      if (firstIdx1 != nullptr) {
        Error("stream " + std::to_string(s) + ": " +
              std::to_string(missingIdx1) +
              " chunks of the first segment have no 'idx1' entry, the first "
              "at " +
              Hex(firstIdx1->offset));
      }
      if (firstStd != nullptr) {
        Error("stream " + std::to_string(s) + ": " +
              std::to_string(missingStd) +
              " chunks are in no standard index, the first at " +
              Hex(firstStd->offset));
      }
      // 'idx1' reaches only the first segment, so a file with more needs a super index for each
      // stream that has chunks. An empty stream may do without.
      if (severalSegments && !stream.chunks.empty() && !stream.hasSuperIndex) {
        Error("stream " + std::to_string(s) +
              " has chunks in a file of several segments but no 'indx'");
      }
    }
    if (severalSegments && !report_.hasOdml) {
      Error("the file has 'AVIX' segments but no LIST 'odml'");
    }
  }
};

} // namespace

// Starts with the lowest byte, which is the first in the file. Bytes outside printable ASCII are
// written as hex, so 0x00636430 becomes "0dc\x00" and damaged ids stay readable in messages.
std::string FourccText(uint32_t fourcc) {
  std::string text;
  for (int k = 0; k < 4; ++k) {
    const auto c = static_cast<uint8_t>(fourcc >> (8 * k));
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

// Only the first two characters are looked at, as hex digits: "01wb" gives 1 and "1Fdc" gives 31.
// The result is -1 if either is no digit, and the last two characters are left to the caller.
int StreamNumberOf(uint32_t chunkId) {
  const int high = HexDigit(static_cast<uint8_t>(chunkId));
  const int low = HexDigit(static_cast<uint8_t>(chunkId >> 8));
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

uint64_t StreamInfo::TotalBytes() const {
  // Summed in 64 bits, since the 32-bit chunk sizes of a long stream can exceed 4 GiB together.
  // Headers and pad bytes are not counted.
  uint64_t total = 0;
  for (const ChunkInfo &c : chunks)
    total += c.size;
  return total;
}

// Puts each error on its own line in the order found; the text is empty when there are none.
std::string AviReport::ErrorText() const {
  std::ostringstream text;
  for (const std::string &e : errors)
    text << e << '\n';
  return text.str();
}

AviReport CheckAviStructure(const ByteSource &file) {
  // The temporary checker lasts until the end of this expression, so its reference to file stays
  // valid for the whole run.
  return Checker(file).Run();
}

} // namespace sandrel::test::avi
