// What the repair reads from an unfinished file: the provisional header
// and, per RIFF segment, the whole data chunks and the indexes on disk.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "SandrelAviRecords.h"
#include "../format/ChunkHeader.h"
#include "../format/Flags.h"
#include "../format/StreamHeader.h"

namespace sandrel::repair {

/// One entry of a stream's super index, as 'indx' holds it.
struct SuperEntry {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t duration = 0;
};

/// One stream list of the header region.
struct ProvisionalStream {
  uint8_t strh[format::kStreamHeaderBytes] = {};
  std::vector<uint8_t> format;
  uint32_t indexChunkId = 0; ///< dwChunkId of 'indx', 0 without one
  std::vector<SuperEntry> superIndex;

  uint32_t Type() const;
  uint32_t SampleSize() const;
  uint32_t Length() const;
  uint32_t SuggestedBufferSize() const;
};

/// The header region as the writer left it: the provisional header (or,
/// when Close was cut short after writing it, the final one).
struct ProvisionalHeader {
  MainAVIHeader main{};
  std::vector<ProvisionalStream> streams;
  bool hasOdml = false;
  uint32_t odmlTotalFrames = 0;
  bool hasMarkers = false;
  std::vector<uint8_t> markerPayload;
  /// Where the first 'movi' list begins: the region's length.
  uint64_t reserve = 0;
  /// Where the last filler's body begins.
  uint64_t fillerBody = 0;
  /// Where a head copy, or what is left of one, lies in the filler, or 0:
  /// the finished region is written again so that its filler reads zero.
  uint64_t headCopy = 0;
  bool Interleaved() const {
    return (main.dwFlags & format::kIsInterleaved) != 0;
  }
};

/// flagsFromData of a chunk whose data was not looked at.
inline constexpr uint32_t kFlagsNotFromData = UINT32_MAX;

/// A whole data chunk found in a 'movi' list.
struct DataChunk {
  uint64_t offset = 0; ///< position of its 8-byte header
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t stream = 0;
  /// Flags told from its data when no index covers it (KeyFrames.h), else
  /// kFlagsNotFromData. Held in the chunk, not beside it: a segment may
  /// hold millions.
  uint32_t flagsFromData = kFlagsNotFromData;
  uint64_t End() const { return offset + format::ChunkSpan(size); }
};

/// Per stream, what the chunks of one segment add up to.
struct StreamTally {
  uint32_t chunks = 0;
  uint32_t maxSize = 0;
  uint32_t firstId = 0; ///< id of the stream's first chunk in the segment
  uint32_t bytes = 0;   ///< the chunks' sizes added up, as the writer adds
};

/// A standard index chunk found behind a segment's data chunks.
struct IndexChunkOnDisk {
  uint32_t stream = 0;
  uint64_t offset = 0;
  uint32_t bytes = 0; ///< with its header
  uint32_t chunkId = 0;
  /// Its entries: dwOffset (from the segment's start) and dwSize.
  std::vector<std::pair<uint32_t, uint32_t>> entries;
};

/// A damaged span inside a segment's data: bytes that no chunk header
/// confirmed begins, from a header that cannot be right to the next chunk
/// that several whole chunks, the file's end or the writer's own marks
/// confirm. Kept inside the data, it becomes a "JUNK" chunk, so that every
/// chunk behind it keeps its offset.
struct DamagedSpan {
  uint64_t offset = 0;
  uint64_t bytes = 0;
  uint32_t chunksBefore = 0; ///< the segment's chunks in front of it
};

struct Segment {
  uint64_t offset = 0; ///< its "RIFF" header
  uint32_t riffSize = 0;
  uint64_t movi = 0; ///< its "LIST" 'movi' header
  uint32_t moviSize = 0;
  bool hasRecList = false;
  uint64_t recList = 0;
  uint64_t dataEnd = 0; ///< behind the last whole chunk and its pad byte
  std::array<StreamTally, format::kMaxStreamCount> tally{};
  uint32_t chunkCount = 0;
  /// The chunks themselves; kept for the last two segments only.
  std::vector<DataChunk> chunks;
  /// Where whole data chunks of streams that the header does not name lie
  /// (a stream added after the header lists last reached the disk).
  std::vector<uint64_t> strays;
  std::vector<IndexChunkOnDisk> indexChunks;
  /// Flags that an index on disk gives for chunks, by chunk position.
  std::map<uint64_t, uint32_t> knownFlags;
  /// Its standard index chunks, 'movi' size, 'idx1' (first segment) and
  /// RIFF size are all written.
  bool complete = false;
  /// Complete, and another segment follows behind it.
  bool closed = false;
  uint64_t end = 0; ///< behind the complete RIFF
  /// Closed, but its indexes or sizes cannot be put right: the file is
  /// damaged.
  bool damaged = false;
  /// Writes that put its indexes and sizes right (offset, bytes).
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> repairs;
  /// The pad bytes behind odd chunks that are not zero, as the writer
  /// leaves them.
  std::vector<uint64_t> dirtyPads;
  /// The damaged spans of its data, in file order.
  std::vector<DamagedSpan> spans;
  /// Its head's tags ("RIFF", "AVIX", "LIST", "movi"; in the first segment
  /// the 'movi' list's) do not read as the writer wrote them, though the
  /// chunks behind show where the head lies: they are written anew.
  bool headTagsLost = false;
};

/// Whether the header region is Close's final header, told by what only
/// the writer puts there: Close adds AVIF_HASINDEX to 'avih', which the
/// provisional header never carries whatever the host's flags, and writes
/// it only once the last segment is complete. A header with the flag in
/// front of a last segment still open is a provisional one of an earlier
/// writer, which let the host's flag through.
inline bool IsFinal(const ProvisionalHeader &header, const Segment &last) {
  return (header.main.dwFlags & format::kHasIndex) != 0 && last.complete;
}

} // namespace sandrel::repair
