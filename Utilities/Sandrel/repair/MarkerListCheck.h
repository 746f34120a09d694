// Checks the marker lists of the header region ('mrks') against the layout
// the writer gives them, before the repair copies them into the finished
// header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sandrel::repair {

/// Whether bytes hold one whole LIST 'mark' chunk laid out as the writer
/// lays one out: 'strm' (0), 'time', an optional 'dura' (not 0), then texts
/// in the order 'cmnt', 'chap', 'href', 'trgt', each at most once, UTF-8
/// ending in its only NUL, padded with a zero byte; every size within its
/// parent and the last one ending at the list's end.
/// bytes spans the whole list, its 8-byte header included.
bool IsWholeMarker(std::span<const uint8_t> bytes);

} // namespace sandrel::repair
