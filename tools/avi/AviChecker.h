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

/// Problems counted before the walk gives up on a file: beyond this many a
/// file is garbage, and reading on would only find more of the same.
inline constexpr uint64_t kMaxCountedErrors = 50000;
/// Children read of one header list ('hdrl', 'strl', 'mrks', ...).
inline constexpr size_t kMaxChildren = 1u << 16;
/// Filler bytes checked to be zero; a filler beyond this is not read.
inline constexpr uint64_t kMaxFillerChecked = uint64_t{256} << 20;
/// Empty chunks in a row after which a 'movi' list is taken for garbage.
inline constexpr size_t kMaxEmptyRun = 1u << 20;
/// RIFF segments read; at 1 GB each that is 64 TB.
inline constexpr size_t kMaxSegments = 1u << 16;
/// Bytes of an index read at once.
inline constexpr size_t kIndexBlock = 16 * 1024;
/// A size field that a writer streaming to a pipe leaves unfilled.
inline constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

std::string Hex(uint64_t value);
/// The FOURCC as text between single quotes.
std::string Quoted(uint32_t fourcc);
uint16_t Le16(const uint8_t *p);
uint32_t Le32(const uint8_t *p);
uint64_t Le64(const uint8_t *p);
int HexDigit(uint8_t c);
bool IsStdIndexId(uint32_t id, int &stream);
/// "1 chunk", "2 chunks".
std::string Count(uint64_t n, const std::string &singular);
/// Whether the bytes are UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const std::string &text);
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

/// Entries of an index read a block at a time, in order.
class EntryReader {
public:
  void Start(uint64_t begin, uint64_t count, size_t entrySize) {
    begin_ = begin;
    count_ = count;
    entrySize_ = entrySize;
    next_ = 0;
    inBlock_ = 0;
    blockEntries_ = 0;
    failed_ = false;
  }
  /// The next entry, or null at the end or when it cannot be read.
  const uint8_t *Next(const ByteSource &file);
  /// Number of the entry Next returned last.
  uint64_t Number() const { return next_ - 1; }
  bool Failed() const { return failed_; }
  uint64_t Position() const { return begin_ + (next_ - 1) * entrySize_; }

private:
  uint64_t begin_ = 0, count_ = 0, next_ = 0;
  size_t entrySize_ = 16, inBlock_ = 0, blockEntries_ = 0;
  bool failed_ = false;
  std::vector<uint8_t> block_;
};

/// An index entry waiting for the chunk it names in the walk.
struct PendingEntry {
  bool valid = false;
  uint64_t number = 0;   // entry number in its index
  uint64_t position = 0; // file position of the entry
  uint64_t target = 0;   // file position of the chunk header it names
  uint32_t id = 0;       // 'idx1': the chunk id
  uint32_t flags = 0;    // 'idx1': the flags
  uint32_t size = 0;     // the chunk size (key-frame bit removed)
  bool keyFrame = false;
};

/// 'idx1' read in step with the walk of the first segment.
struct Idx1Cursor {
  bool active = false;
  EntryReader reader;
  uint64_t base = 0;
  PendingEntry pending;
  uint64_t previousTarget = 0;
  bool any = false;
};

/// A stream's standard index chunks, in super-index order, read in step
/// with the walk.
struct StdCursor {
  size_t nextEntry = 0;  // next super-index entry to open
  bool open = false;     // an index chunk is being read
  size_t superEntry = 0; // the super-index entry being read
  size_t chunk = 0;      // its IndexChunkInfo in report_.indexChunks
  std::string at;        // how errors name the super-index entry
  uint64_t base = 0;
  EntryReader reader;
  uint64_t bytes = 0; // sizes of the entries read of this index chunk
  uint64_t entries = 0;
  PendingEntry pending;
  uint64_t previousTarget = 0;
  bool any = false;
  // Chunks of the stream that no entry named, and the first of them.
  uint64_t missing = 0;
  uint64_t firstMissing = 0;
  uint32_t firstMissingId = 0;
};

/// What a stream's format says of its chunks' sizes (CheckChunkSizes.cpp).
struct ChunkSizeRule {
  uint64_t frameBytes = 0; // an uncompressed frame's size; 0: any
  uint32_t blockAlign = 0; // audio: chunks are whole blocks of this
  uint64_t wrongChunks = 0;
  uint64_t firstUnlisted = 0; // the first wrong chunk not listed alone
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
  uint32_t currentSegment_ = 0;
  uint64_t fillerChecked_ = 0;
  uint64_t position_ = 0;
  // The walk has reached the end of a file cut short.
  bool atTruncation_ = false;
  // A "RIFF" header met among a segment's chunks: where the segment ends.
  uint64_t nestedRiff_ = 0;
  // Super-index entries by the position they name, to tell the index
  // chunks met in the walk that none names.
  std::vector<uint64_t> namedIndexChunks_;
  Idx1Cursor idx1_;
  std::vector<StdCursor> std_;
  // Chunks of the first segment without an 'idx1' entry, per stream.
  std::vector<uint64_t> missingIdx1_;
  std::vector<std::pair<uint64_t, uint32_t>> firstMissingIdx1_;
  bool cursorsStarted_ = false;
  // 'idx1' entries and bytes by the stream number of their id.
  std::array<uint64_t, 256> idx1Count_{};
  std::array<uint64_t, 256> idx1Bytes_{};
  uint64_t dmlhOffset_ = 0;
  // Super-index entries naming a position past the end of the file,
  // reported once the file is known not to be cut short.
  std::vector<std::pair<uint64_t, std::string>> pastTheEnd_;

  /// Reports an error (or a warning) with its code at the position being
  /// examined (At).
  void Error(const char *code, const std::string &text);
  void Warning(const char *code, const std::string &text);
  /// Sets the position that the next errors concern.
  void At(uint64_t offset) { position_ = offset; }
  /// So many errors that the file is garbage: walks stop.
  bool Saturated() const { return report_.errorCount >= kMaxCountedErrors; }
  void Record(const Header &h);

  bool Read(uint64_t offset, void *out, size_t length);

  /// Reads the header at offset, which must lie (with its list type for
  /// RIFF and LIST) inside [offset, end). Reports what is wrong.
  bool ReadHeader(uint64_t offset, uint64_t end, const std::string &where,
                  Header &header);

  std::string Name(const Header &h) const;

  /// The children of [begin, end) in order. Stops at the first header that
  /// cannot be read (reported). At the top of a segment (segmentLevel) a
  /// "RIFF" header ends the walk and is noted in nestedRiff_.
  std::vector<Header> Children(uint64_t begin, uint64_t end,
                               const std::string &where,
                               bool segmentLevel = false);

  std::vector<uint8_t> Payload(const Header &h, uint32_t limit);

  // ---------------------------------------------------------------- RIFF
  void WalkSegments();

  SegmentInfo &Segment() { return report_.segments[currentSegment_]; }

  /// These return where the segment's chunks end.
  uint64_t WalkFirstSegment();

  uint64_t WalkLaterSegment();

  // ---------------------------------------------------------------- hdrl
  void ParseHdrl(const Header &hdrl);

  void ParseStrl(const Header &strl);

  void ParseIndx(const Header &indx, StreamInfo &stream,
                 const std::string &where);

  void ParseOdml(const Header &odml);

  void ParseInfo(const Header &info);

  // ---------------------------------------------------------------- mrks
  void ParseMarkers(const Header &mrks);

  // -------------------------------------------------------------- filler
  void CheckFiller(const Header &filler);

  // ---------------------------------------------------------------- movi
  void WalkMovi(const Header &movi);

  void WalkMoviBody(uint64_t begin, uint64_t end, bool inRec,
                    const std::string &where);

  /// A data chunk met in the walk, matched against the indexes.
  void DataChunk(const Header &h, int stream, bool inRec);

  /// A data chunk whose size its stream's format rules out; the chunks
  /// beyond those listed one by one are reported at the end.
  void CheckChunkSize(const Header &h, size_t stream);
  void ReportUnlistedChunkSizes();
  std::vector<ChunkSizeRule> sizeRules_;

  /// What lies at a position an index points at, for error messages.
  std::string Describe(uint64_t offset);

  // ---------------------------------------------------------------- idx1
  /// Starts reading 'idx1' (in step with the walk when data chunks are
  /// walked, else at once for the counts).
  void StartIdx1(const Header &idx1, uint64_t moviOffset);

  /// Loads the next 'idx1' entry into the cursor; entries out of order are
  /// reported and passed over.
  void NextIdx1();

  /// The 'idx1' entry for the item at offset, or null; entries for
  /// positions before it are reported.
  const PendingEntry *Idx1At(uint64_t offset);

  void CountIdx1();

  // ----------------------------------------------------- OpenDML indexes
  void StartSuperIndexes();

  /// Opens the stream's next index chunk; false when there is none.
  bool OpenStdIndex(size_t s);

  /// Loads the stream's next standard index entry into its cursor.
  void NextStdEntry(size_t s);

  void CloseStdIndex(size_t s);

  const PendingEntry *StdAt(size_t s, uint64_t offset);

  /// Reads the header of the standard index chunk at offset into info.
  bool ReadStdIndexHeader(IndexChunkInfo &info, const std::string &at);

  /// Reports every entry left over behind the last chunk walked.
  void DrainIndexes();

  /// Without the data chunks: the index chunks the super indexes name,
  /// read by their position.
  void ReadNamedStdIndexes();

  void CountIndexedChunks();

  // A chunk that no index names is one that an indexed reader never sees.
  void CheckCoverage();

  /// Stream lengths and the total frame count against the indexes.
  void CheckLengths();
};

} // namespace sandrel::avi::detail
