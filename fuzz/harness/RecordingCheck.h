// What a finished recording must hold, and the check of a file against it:
// the chunks whose Write returned 0 and the markers the writer kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/ByteSource.h"
#include "support/avi/AviStructure.h"

namespace sandrel::fuzz {

struct ExpectedChunk {
  uint32_t id = 0;
  uint32_t size = 0;
  bool operator==(const ExpectedChunk &) const = default;
};

struct ExpectedMarker {
  int64_t time = 0;
  int64_t duration = 0; ///< 0: the marker has none
  std::optional<std::string> chapter, comment, href, target;
};

struct ExpectedRecording {
  /// Per stream declared, its chunks in the order written.
  std::vector<std::vector<ExpectedChunk>> streams;
  std::vector<ExpectedMarker> markers;
};

/// The id of a data chunk of stream under a two-character code: two
/// uppercase hexadecimal digits of the stream, then the code, or "xx" for a
/// code whose second character is below 0x20.
uint32_t ExpectedChunkId(uint32_t stream, uint16_t twoCC);

/// Checks the file and appends what is wrong to violations. Returns the
/// checker's report.
test::avi::AviReport CheckRecording(const test::ByteSource &file,
                                    const ExpectedRecording &expected,
                                    std::vector<std::string> &violations);

} // namespace sandrel::fuzz
