// A structure checker for AVI and OpenDML files, written from the file
// format alone.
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
// human-readable errors; an empty list means the file is well formed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/ByteSource.h"

namespace sandrel::test::avi {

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

/// A standard index chunk found in a 'movi' list.
struct IndexChunkInfo {
  uint32_t id = 0;
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t segment = 0;
  int stream = -1;
  bool referenced = false; ///< named by a super-index entry
};

struct StreamInfo {
  StreamHeaderInfo header;
  uint32_t strhSize = 0;
  std::vector<uint8_t> format; ///< the 'strf' payload
  bool hasSuperIndex = false;
  uint32_t superIndexChunkId = 0;
  uint32_t superIndexCapacity = 0; ///< entries the 'indx' chunk has room for
  std::vector<SuperIndexEntry> superIndex;
  std::vector<ChunkInfo> chunks; ///< in file order
  /// Sum of the chunk sizes.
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

struct AviReport {
  std::vector<std::string> errors;

  std::vector<SegmentInfo> segments;
  bool hasMainHeader = false;
  MainHeaderInfo main;
  std::vector<StreamInfo> streams;
  bool hasOdml = false;
  uint32_t odmlTotalFrames = 0;
  bool hasMarkerList = false;
  std::vector<MarkerInfo> markers;
  /// The (first) filler chunk in front of the first 'movi' list.
  uint32_t fillerId = 0;
  uint64_t fillerOffset = 0;
  uint32_t fillerSize = 0;
  /// The number of filler chunks in a row there, and the largest one's size.
  uint32_t fillerCount = 0;
  uint32_t largestFillerSize = 0;
  /// Where the header region ends: the first 'movi' list's position.
  uint64_t headerRegionEnd = 0;
  std::vector<Idx1Entry> idx1;
  std::vector<IndexChunkInfo> indexChunks;

  /// The errors, one per line, for a test's failure message.
  std::string ErrorText() const;
};

/// Checks the file and returns what was found. Never throws for a
/// malformed file; everything wrong goes into the errors.
AviReport CheckAviStructure(const ByteSource &file);

} // namespace sandrel::test::avi
