// The header region at the start of an AVI file, laid out from a plain
// snapshot of what a writer holds: the 'hdrl' list ('avih', one 'strl' list
// per stream with 'strh', 'strf' and, once the stream has super-index
// entries, 'indx'; the 'odml' list in a file of several segments), the
// 'mrks' list, and the "JUNQ" filler chunks up to the 'movi' list.
//
// The snapshot needs no writer: the writer fills it from its own state, and
// a tool that finishes an interrupted file fills it from what the file
// holds. Measuring the region is building it, so the reserve, the fit
// checks and the bytes written cannot disagree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Sandrel.h"
#include "ChunkHeader.h"
#include "ChunkIds.h"
#include "MainHeader.h"
#include "OdmlHeader.h"
#include "StreamHeader.h"
#include "SuperIndex.h"

namespace sandrel::format {

/// The first RIFF's header; the header lists follow it.
inline constexpr uint32_t kHeaderListsOffset = kHeaderListOffset;
/// Largest span of one filler chunk, header included. FFmpeg takes an
/// unknown header chunk of more than 1,000,000 bytes for damage, so every
/// filler's size stays below that.
inline constexpr uint32_t kFillerSpan = 1000000;

/// One stream as its 'strl' list shows it.
struct HeaderStream {
  /// Written as 'strh' (its first 56 bytes, rcFrame as four 16-bit values).
  AVIStreamHeader header{};
  /// The format block, written as 'strf'.
  std::span<const uint8_t> format;
  /// The chunk id that the 'indx' chunk names.
  uint32_t chunkId = 0;
  /// The stream's largest data chunk; finalising raises the suggested
  /// buffer size to it.
  uint32_t maxChunkSize = 0;
  /// The super-index entries in use; none: no 'indx' chunk.
  std::span<const SandrelSuperIndexEntry> superIndex;
};

/// Everything the header region shows. Spans point at storage that the
/// filler of the snapshot keeps alive while the region is built.
struct HeaderSnapshot {
  MainAVIHeader mainHeader{}; ///< written as 'avih'
  std::array<HeaderStream, kMaxStreamCount> streams{};
  uint32_t streamCount = 0;
  bool hasOdml = false;         ///< the file has 'AVIX' segments
  uint32_t odmlTotalFrames = 0; ///< the total frame count in 'dmlh'
  /// The 'mrks' payload (the markers' LIST 'mark' chunks); empty: no list.
  std::span<const uint8_t> markerPayload;
  /// Where the 'movi' list begins; the region ends there.
  uint32_t headerReserve = 0;
};

/// The snapshot as Close writes it, from the host's counts: the lengths of
/// the first streams, 'avih' dwMicroSecPerFrame and dwTotalFrames (the
/// first segment's count of stream 0 when it has super-index entries),
/// AVIF_HASINDEX, each stream's suggested buffer size raised to its largest
/// chunk, and the total frame count in 'dmlh'. The argument is a copy; the
/// caller's snapshot and whatever it points at stay as they are.
HeaderSnapshot FinalisedHeaders(HeaderSnapshot snapshot, uint32_t frameCount,
                                uint32_t sampleCount);

/// File offset at which the header lists end and the first filler chunk
/// begins (without wrapping, so that a region too large for 32 bits shows).
uint64_t HeaderListsEnd(const HeaderSnapshot &snapshot);

/// One filler chunk: its header at offset, size bytes of body after it
/// (never written: the region's unwritten bytes read as zero).
struct FillerChunk {
  uint64_t offset = 0;
  uint32_t size = 0;
};

/// The bytes of the region from kHeaderListsOffset to headerReserve.
struct HeaderRegion {
  /// Written at kHeaderListsOffset: the header lists, the first filler's
  /// header, and zero bytes over any filler header of an earlier, shorter
  /// layout that the first filler now spans.
  std::vector<uint8_t> head;
  /// The filler chunks that follow the first one, in file order; each one's
  /// header is written at its offset. Their offsets depend only on
  /// headerReserve, so a longer layout written later over a shorter one
  /// leaves no stale filler header inside another chunk.
  std::vector<FillerChunk> fillers;
};

/// Lays out the region, or nothing when the lists and a filler header do
/// not fit before headerReserve. Throws the standard allocation failure
/// when the buffer cannot be had.
std::optional<HeaderRegion> BuildHeaderRegion(const HeaderSnapshot &snapshot);

/// A copy of a region's head, written into the last filler's body before
/// the head is rewritten in place, so that a rewrite cut short leaves one
/// whole layout on disk. It ends at headerReserve: the head's bytes, then a
/// trailer of kHeadCopyTrailerBytes: "hcpy", the head's length, headerReserve,
/// four zero bytes and a 64-bit FNV-1a hash of everything before it.
inline constexpr uint32_t kHeadCopyTrailerBytes = 24;
struct HeadCopy {
  uint64_t offset = 0;        ///< where the copy begins
  std::vector<uint8_t> bytes; ///< the head, then the trailer
};

/// The copy of region's head, or nothing when the filler has no room for
/// it: the copy must lie behind the head (an earlier layout's head is never
/// longer, as lists only grow) and behind the last filler header. Throws the
/// standard allocation failure when the buffer cannot be had.
std::optional<HeadCopy> BuildHeadCopy(const HeaderRegion &region,
                                      uint32_t headerReserve);

/// The FNV-1a hash that a head copy's trailer holds.
uint64_t HeadCopyHash(std::span<const uint8_t> bytes);

/// The 8 bytes of a filler chunk's header.
std::array<uint8_t, kChunkHeaderBytes> FillerHeader(const FillerChunk &filler);

/// The first RIFF's 12-byte header of a finished file: "RIFF", the size up
/// to firstRiffEnd, "AVI ". Written last, so that a file whose first RIFF
/// says "AVI " is complete.
std::array<uint8_t, kListHeaderBytes> FinishedRiffHeader(uint64_t firstRiffEnd);

} // namespace sandrel::format
