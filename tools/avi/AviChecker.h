// The checker behind CheckAviStructure: one pass over the file's RIFF
// segments, then the checks of the indexes against the chunks found.
// Its parts: AviChecker.cpp (reading), CheckSegments.cpp (RIFF, movi,
// filler), CheckHeaders.cpp (hdrl, strl, odml, mrks), CheckIndexes.cpp
// (idx1, indx, standard index chunks).
#pragma once

#include "avi/AviStructure.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace sandrel::avi::detail {

inline constexpr uint32_t kRiff = Fourcc("RIFF");
inline constexpr uint32_t kList = Fourcc("LIST");
inline constexpr uint32_t kAvi = Fourcc("AVI ");
inline constexpr uint32_t kAvix = Fourcc("AVIX");
inline constexpr uint32_t kHdrl = Fourcc("hdrl");
inline constexpr uint32_t kAvih = Fourcc("avih");
inline constexpr uint32_t kStrl = Fourcc("strl");
inline constexpr uint32_t kStrh = Fourcc("strh");
inline constexpr uint32_t kStrf = Fourcc("strf");
inline constexpr uint32_t kIndx = Fourcc("indx");
inline constexpr uint32_t kOdml = Fourcc("odml");
inline constexpr uint32_t kDmlh = Fourcc("dmlh");
inline constexpr uint32_t kMrks = Fourcc("mrks");
inline constexpr uint32_t kMark = Fourcc("mark");
inline constexpr uint32_t kStrm = Fourcc("strm");
inline constexpr uint32_t kTime = Fourcc("time");
inline constexpr uint32_t kDura = Fourcc("dura");
inline constexpr uint32_t kCmnt = Fourcc("cmnt");
inline constexpr uint32_t kChap = Fourcc("chap");
inline constexpr uint32_t kHref = Fourcc("href");
inline constexpr uint32_t kTrgt = Fourcc("trgt");
inline constexpr uint32_t kJunq = Fourcc("JUNQ");
inline constexpr uint32_t kJunk = Fourcc("JUNK");
inline constexpr uint32_t kMovi = Fourcc("movi");
inline constexpr uint32_t kRec = Fourcc("rec ");
inline constexpr uint32_t kIdx1 = Fourcc("idx1");
inline constexpr uint32_t kInfo = Fourcc("INFO");
inline constexpr uint32_t kVprp = Fourcc("vprp");
inline constexpr uint32_t kStrn = Fourcc("strn");
inline constexpr uint32_t kStrd = Fourcc("strd");
inline constexpr uint32_t kVids = Fourcc("vids");
inline constexpr uint32_t kAuds = Fourcc("auds");

inline constexpr uint32_t kHasIndex = 0x10;
inline constexpr uint32_t kIndexList = 0x1;
inline constexpr uint32_t kIndexKeyFrame = 0x10;
inline constexpr uint32_t kNotKeyFrame = 0x80000000u;

inline constexpr size_t kMaxErrors = 200;
/// Children read of one header list ('hdrl', 'strl', 'mrks', ...).
inline constexpr size_t kMaxChildren = 1u << 16;
/// Filler bytes checked to be zero; a filler beyond this is not read.
inline constexpr uint64_t kMaxFillerChecked = uint64_t{256} << 20;
/// Empty chunks in a row after which a 'movi' list is taken for garbage.
inline constexpr size_t kMaxEmptyRun = 1u << 20;
/// RIFF segments read; at 1 GB each that is 64 TB.
inline constexpr size_t kMaxSegments = 1u << 16;
/// Bytes of an index read at once.
inline constexpr size_t kIndexBlock = 64 * 1024;

std::string Hex(uint64_t value);
/// The FOURCC as text between single quotes.
std::string Quoted(uint32_t fourcc);
uint16_t Le16(const uint8_t *p);
uint32_t Le32(const uint8_t *p);
uint64_t Le64(const uint8_t *p);
int HexDigit(uint8_t c);
bool IsStdIndexId(uint32_t id, int &stream);
/// Four printable ASCII characters, as the format's chunk ids are.
bool IsPrintableFourcc(uint32_t id);

/// A chunk header as found in the file.
struct Header {
  uint64_t offset = 0; // position of the id
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t listType = 0; // for RIFF and LIST
  uint64_t DataBegin() const { return offset + 8; }
  uint64_t DataEnd() const { return offset + 8 + size; }
  uint64_t PaddedEnd() const { return DataEnd() + (size & 1); }
  bool IsList() const { return id == kList; }
};

class Checker {
public:
  Checker(const ByteSource &file, const ReadOptions &options)
      : file_(file), options_(options) {}

  AviReport Run();

private:
  const ByteSource &file_;
  const ReadOptions options_;
  AviReport report_;
  size_t suppressed_ = 0;
  // Every data chunk, in file order: (offset, stream, position in its list).
  struct Location {
    uint64_t offset;
    int stream;
    size_t index;
  };
  std::vector<Location> chunkLocations_;
  std::vector<std::pair<uint64_t, uint32_t>> recLists_; // offset, size
  uint32_t currentSegment_ = 0;
  uint64_t fillerChecked_ = 0;
  uint64_t position_ = 0;

  /// Reports an error at the position being examined (At).
  void Error(const std::string &text);
  /// Sets the position that the next errors concern.
  void At(uint64_t offset) { position_ = offset; }
  /// The error list is full: walks stop, the file is known to be bad.
  bool Saturated() const { return report_.errors.size() >= kMaxErrors; }
  void Record(const Header &h);

  bool Read(uint64_t offset, void *out, size_t length);

  /// Reads the header at offset, which must lie (with its list type for
  /// RIFF and LIST) inside [offset, end). Reports what is wrong.
  bool ReadHeader(uint64_t offset, uint64_t end, const std::string &where,
                  Header &header);

  std::string Name(const Header &h) const;

  /// The children of [begin, end) in order. Stops at the first header that
  /// cannot be read (reported).
  std::vector<Header> Children(uint64_t begin, uint64_t end,
                               const std::string &where);

  std::vector<uint8_t> Payload(const Header &h, uint32_t limit);

  // ---------------------------------------------------------------- RIFF
  void WalkSegments();

  SegmentInfo &Segment() { return report_.segments[currentSegment_]; }

  void WalkFirstSegment();

  void WalkLaterSegment();

  // ---------------------------------------------------------------- hdrl
  void ParseHdrl(const Header &hdrl);

  void ParseStrl(const Header &strl);

  void ParseIndx(const Header &indx, StreamInfo &stream,
                 const std::string &where);

  void ParseOdml(const Header &odml);

  // ---------------------------------------------------------------- mrks
  void ParseMarkers(const Header &mrks);

  // -------------------------------------------------------------- filler
  void CheckFiller(const Header &filler);

  // ---------------------------------------------------------------- movi
  void WalkMovi(const Header &movi);

  void WalkMoviBody(uint64_t begin, uint64_t end, bool inRec,
                    const std::string &where);

  ChunkInfo *ChunkAt(uint64_t offset);
  IndexChunkInfo *IndexChunkAt(uint64_t offset);

  /// What lies at a position an index points at, for error messages.
  std::string Describe(uint64_t offset);

  // ---------------------------------------------------------------- idx1
  void ParseIdx1(const Header &idx1);

  void CheckIdx1();

  // ----------------------------------------------------- OpenDML indexes
  void CheckSuperIndexes();

  void CheckStdIndex(int s, StreamInfo &stream, size_t k);

  /// Reads the header of the standard index chunk at offset into info.
  bool ReadStdIndexHeader(IndexChunkInfo &info, const std::string &at);

  /// Without the data chunks: the index chunks the super indexes name,
  /// read by their position.
  void ReadNamedStdIndexes();

  void CountIndexedChunks();

  // A chunk that no index names is one that an indexed reader never sees.
  void CheckCoverage();
};

} // namespace sandrel::avi::detail
