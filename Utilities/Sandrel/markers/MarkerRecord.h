// Timed text markers: the record, its texts, and the operations that
// convert, size and serialise them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "Sandrel.h"

/// One marker: a time, an optional duration and up to four UTF-8 texts,
/// each held with its terminating NUL. A text is present when its buffer
/// exists; its size then counts the NUL.
struct MarkerRecord {
  int64_t time = 0;
  int64_t duration = 0;
  std::unique_ptr<char[]> chapter;
  uint32_t chapterSize = 0;
  std::unique_ptr<char[]> comment;
  uint32_t commentSize = 0;
  std::unique_ptr<char[]> href;
  uint32_t hrefSize = 0;
  std::unique_ptr<char[]> target;
  uint32_t targetSize = 0;
};

namespace sandrel::markers {

/// A UTF-8 text with its NUL and byte count (NUL included).
struct MarkerText {
  std::unique_ptr<char[]> bytes;
  uint32_t size = 0;
};

/// Converts a NUL-terminated text of the calling thread's code page to
/// UTF-8; nothing when the text cannot be converted.
std::optional<MarkerText> ConvertMarkerText(const char *text);

/// Bytes of the marker's LIST 'mark' chunk.
uint64_t MarkerSize(const MarkerRecord &marker);

/// Sum of MarkerSize over the list, computed without wrapping.
uint64_t TotalMarkerSize(const SandrelMarkerList &markers);

/// Writes the marker's LIST 'mark' chunk at destination, which has room for
/// MarkerSize bytes (at most 4 GiB - 1); returns the bytes written.
uint32_t SerializeMarker(const MarkerRecord &marker, uint8_t *destination);

/// The payload of all markers in order, allocated at its exact size.
struct MarkerPayload {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t size = 0;
};

/// Builds the payload; empty when no marker is held. Returns nothing when
/// the payload would not fit 32 bits.
std::optional<MarkerPayload>
BuildMarkerPayload(const SandrelMarkerList &markers);

/// Appends a record to the list (taking ownership); throws the standard
/// allocation failure, leaving the list unchanged, when it cannot grow.
void AppendMarker(SandrelMarkerList &markers,
                  std::unique_ptr<MarkerRecord> marker);

/// Releases every record and empties the list; keeps its storage.
void ReleaseMarkers(SandrelMarkerList &markers);

/// Releases every record and the list's storage.
void ReleaseMarkerStorage(SandrelMarkerList &markers);

} // namespace sandrel::markers
