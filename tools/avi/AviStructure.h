// A reader and structure checker for AVI and OpenDML files, written from
// the file format alone.
//
// CheckAviStructure walks a file's RIFF segments ("AVI " first, then
// "AVIX"), checks every size, list and pad byte, the header lists, the
// filler that runs up to the first 'movi' list, the marker list, and every
// entry of 'idx1', of the 'indx' super indexes and of the standard index
// chunks against the chunk it names. It reads chunk headers and index data
// only, never the data chunks' payloads, so a file of many gigabytes is
// checked with a few reads per chunk.
//
// The result is a parsed model of the file together with a list of
// human-readable errors, each with a stable code (kProblemCodes), and a list
// of warnings: what readers tolerate but a careful writer does not do (a
// stream length that disagrees with its index). No error means the file is
// well formed.
//
// The indexes are checked by a merge with the chunk walk: 'idx1' and each
// stream's standard index chunks are read a block at a time, in step with
// the data chunks they name, so the memory a check takes does not grow with
// the number of chunks (unless ReadOptions::keepChunks asks for the model of
// every chunk). Entries out of file order are errors: readers deliver the
// chunks in index order.
//
// The walk is bounded on any input: lists nest at most two levels below
// 'movi', nothing is allocated beyond what the file holds, and a run of
// bytes that is no chunk header ends the list it lies in. Files from other
// writers (FFmpeg's 'ix00' index chunks, 'idx1' offsets counted from the
// start of the file as GStreamer writes them, mencoder's standard indexes,
// 'vprp', 'strn', 'JUNK' and LIST 'INFO' chunks) are read too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "avi/ByteSource.h"

namespace sandrel::avi {

/// A FOURCC from its four characters, first character in the low byte.
constexpr uint32_t Fourcc(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

/// The FOURCC as printable text; bytes outside ASCII show as \xNN.
std::string FourccText(uint32_t fourcc);

/// The stream number carried by the first two characters of a chunk id
/// ("01wb" gives 1), or -1 when they are not two hexadecimal digits.
int StreamNumberOf(uint32_t chunkId);

/// 'avih' as found in the file.
struct MainHeaderInfo {
  uint32_t microSecPerFrame = 0;
  uint32_t maxBytesPerSec = 0;
  uint32_t paddingGranularity = 0;
  uint32_t flags = 0;
  uint32_t totalFrames = 0;
  uint32_t initialFrames = 0;
  uint32_t streams = 0;
  uint32_t suggestedBufferSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

/// 'strh' as found in the file. rcFrame is read as the file format lays it
/// out: four signed 16-bit values.
struct StreamHeaderInfo {
  uint32_t fccType = 0;
  uint32_t fccHandler = 0;
  uint32_t flags = 0;
  uint16_t priority = 0;
  uint16_t language = 0;
  uint32_t initialFrames = 0;
  uint32_t scale = 0;
  uint32_t rate = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t suggestedBufferSize = 0;
  uint32_t quality = 0;
  uint32_t sampleSize = 0;
  int16_t frame[4] = {0, 0, 0, 0};
};

/// One entry of an 'indx' super index.
struct SuperIndexEntry {
  uint64_t offset = 0; ///< position of the standard index chunk's header
  uint32_t size = 0;   ///< its size, header included
  uint32_t duration = 0;
};

/// One data chunk found in a 'movi' list.
struct ChunkInfo {
  uint32_t id = 0;
  uint64_t offset = 0; ///< file position of the chunk header
  uint32_t size = 0;   ///< the size field (pad byte not counted)
  uint32_t segment = 0;
  bool inRecList = false;
  bool inIdx1 = false;
  bool inStdIndex = false;
  /// Key-frame flag from the index that covers the chunk ('idx1' wins
  /// when both do; they are checked to agree).
  bool keyFrame = false;
  uint32_t idx1Flags = 0;
};

/// A standard index chunk found in a 'movi' list (or, when the data
/// chunks are not walked, named by a super-index entry).
struct IndexChunkInfo {
  uint32_t id = 0;
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t segment = 0;
  int stream = -1;
  bool referenced = false; ///< named by a super-index entry
  // Its header, once read (hasHeader):
  bool hasHeader = false;
  uint16_t longsPerEntry = 0;
  uint8_t indexSubType = 0;
  uint8_t indexType = 0;
  uint32_t entriesInUse = 0;
  uint32_t chunkId = 0;
  uint64_t baseOffset = 0;
};

/// A chunk or list header met on the walk, for showing the chunk tree.
struct TreeNode {
  uint64_t offset = 0;
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t listType = 0; ///< for RIFF and LIST
};

struct StreamInfo {
  StreamHeaderInfo header;
  uint64_t strhOffset = 0; ///< position of the 'strh' chunk
  uint32_t strhSize = 0;
  std::vector<uint8_t> format; ///< the 'strf' payload
  bool hasSuperIndex = false;
  uint32_t superIndexChunkId = 0;
  uint32_t superIndexCapacity = 0; ///< entries the 'indx' chunk has room for
  uint64_t superIndexOffset = 0;   ///< position of the 'indx' chunk
  std::vector<SuperIndexEntry> superIndex;
  std::vector<ChunkInfo> chunks; ///< in file order (walked and kept)
  /// Data chunks walked and the sum of their sizes (kept or not).
  uint64_t walkedChunks = 0;
  uint64_t walkedBytes = 0;
  /// Entries the stream has in its standard indexes when it has a super
  /// index, else in 'idx1', and the sum of their sizes (the bytes only
  /// when the index entries were read).
  uint64_t indexedChunks = 0;
  uint64_t indexedBytes = 0;
  /// Sum of the chunk sizes: of those walked, else of those indexed.
  uint64_t TotalBytes() const;
};

struct SegmentInfo {
  uint64_t offset = 0; ///< file position of "RIFF"
  uint32_t form = 0;   ///< "AVI " or "AVIX"
  uint32_t riffSize = 0;
  uint64_t end = 0;        ///< offset + 8 + riffSize, pad byte not counted
  uint64_t moviOffset = 0; ///< file position of the 'movi' LIST header
  uint32_t moviSize = 0;
  uint32_t recLists = 0;
  uint32_t dataChunks = 0;
  uint32_t indexChunks = 0;
  bool hasIdx1 = false;
};

struct Idx1Entry {
  uint32_t id = 0;
  uint32_t flags = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct MarkerInfo {
  int64_t time = 0;
  std::optional<int64_t> duration;
  // The texts without their terminating NUL.
  std::optional<std::string> comment;
  std::optional<std::string> chapter;
  std::optional<std::string> href;
  std::optional<std::string> target;
};

/// A text tag of LIST 'INFO' ('INAM', 'ISFT', ...), its text without the
/// terminating NUL.
struct InfoTag {
  uint32_t id = 0;
  std::string text;
};

/// The codes problems carry, stable from one version to the next, each with
/// what it stands for. Scripts match on the code, people read the message.
struct ProblemCode {
  const char *code;
  const char *meaning;
};
extern const ProblemCode kProblemCodes[];
extern const size_t kProblemCodeCount;

struct AviReport {
  std::vector<std::string> errors;
  /// Where each error lies: the position of the chunk, list or index entry
  /// it concerns (parallel to errors), and its code (one of kProblemCodes).
  std::vector<uint64_t> errorOffsets;
  std::vector<std::string> errorCodes;
  /// Every error found: past kMaxErrors they are counted, not listed.
  uint64_t errorCount = 0;
  /// What readers tolerate: listed like the errors (at most kMaxErrors),
  /// counted in warningCount.
  std::vector<std::string> warnings;
  std::vector<uint64_t> warningOffsets;
  std::vector<std::string> warningCodes;
  uint64_t warningCount = 0;
  /// The first RIFF's form is "JUNQ": a recording whose writer never
  /// finished it (a repair finishes it). Nothing behind the header is read.
  bool unfinished = false;
  /// A finished file that ends before the chunks its headers announce: cut
  /// short after its writer finished it (a copy broken off, a full disk).
  bool truncated = false;
  /// Bytes the file lacks when truncated.
  uint64_t missingBytes = 0;

  std::vector<SegmentInfo> segments;
  bool hasMainHeader = false;
  MainHeaderInfo main;
  std::vector<StreamInfo> streams;
  bool hasOdml = false;
  uint32_t odmlTotalFrames = 0;
  bool hasMarkerList = false;
  std::vector<MarkerInfo> markers;
  std::vector<InfoTag> info; ///< LIST 'INFO' tags in file order
  /// The filler in front of the first 'movi' list: the first of its
  /// chunks ("JUNQ" or "JUNK"), how many there are and where they end.
  uint32_t fillerId = 0;
  uint64_t fillerOffset = 0;
  uint32_t fillerSize = 0;
  uint32_t fillerChunks = 0;
  uint32_t largestFillerSize = 0; ///< size field of the largest filler
  uint64_t fillerEnd = 0;
  /// Where the header region ends: the first 'movi' list's position.
  uint64_t headerRegionEnd = 0;
  std::vector<Idx1Entry> idx1; ///< when ReadOptions::keepChunks
  uint64_t idx1Offset = 0;     ///< position of the 'idx1' chunk
  uint64_t idx1Entries = 0;    ///< entries 'idx1' holds
  /// 'idx1' offsets count from the start of the file (GStreamer) rather
  /// than from the 'movi' FOURCC.
  bool idx1FromFileStart = false;
  std::vector<IndexChunkInfo> indexChunks; ///< in file order
  /// Every header read, when ReadOptions::tree asks for it (at most
  /// kMaxTreeNodes; treeNodesOmitted counts the rest), in file order.
  std::vector<TreeNode> tree;
  uint64_t treeNodesOmitted = 0;
  /// True when data chunks were walked (ReadOptions::dataChunks).
  bool dataChunksWalked = false;
  /// The streams' walked counts come from a walk made for the counts alone
  /// (nothing indexes the chunks), though the tree does not list them.
  bool countsWalked = false;
  /// Whether the streams' chunk counts are those of a walk.
  bool CountsFromWalk() const { return dataChunksWalked || countsWalked; }

  /// The errors, one per line, for a test's failure message.
  std::string ErrorText() const;
};

struct ReadOptions {
  /// Walk every 'movi' list and check the indexes against its chunks. When
  /// false only the headers, the lists' positions, 'idx1' and the index
  /// chunks named by the super indexes are read: a few reads per segment.
  bool dataChunks = true;
  /// Record every header read in AviReport::tree.
  bool tree = false;
  /// Keep a ChunkInfo of every data chunk (StreamInfo::chunks) and every
  /// 'idx1' entry (AviReport::idx1): memory in proportion to the chunks.
  /// Without it a check takes a bounded amount of memory.
  bool keepChunks = true;
  /// Without the data chunks: read 'idx1' and the standard index chunks
  /// for the streams' chunk counts. False reads the headers alone.
  bool indexes = true;
};

inline constexpr size_t kMaxTreeNodes = 1u << 20;
/// Errors, and warnings, listed; the rest are counted.
inline constexpr size_t kMaxErrors = 200;

/// Reads the file as the options say and returns what was found. Never
/// throws for a malformed file; everything wrong goes into the errors.
AviReport ReadAvi(const ByteSource &file, const ReadOptions &options);

/// Checks the whole file: ReadAvi with the default options.
AviReport CheckAviStructure(const ByteSource &file);

} // namespace sandrel::avi
