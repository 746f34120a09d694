// Which input streams the recording writes, in which order: those --map
// names (FFmpeg's stream specifiers: "v", "a:1", "0", "v:0"), in the order
// given; without --map every stream AVI can carry, the first video stream
// first (stream 0 gives the file its frame count, stream 1 gets Close's
// second count) and the others in the input's order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "StreamMapping.h"

struct AVFormatContext;

namespace sandrel::record {

/// The streams to write; each stream left out (not carried, not mapped, or
/// past the 16 streams an AVI file holds) is passed to skipped with its
/// description and reason. A --map specifier that is malformed or matches
/// nothing leaves why set and returns nothing.
std::vector<MappedStream>
SelectStreams(AVFormatContext &input, const std::vector<std::string> &maps,
              const std::function<void(const std::string &)> &skipped,
              std::string *why);

} // namespace sandrel::record
