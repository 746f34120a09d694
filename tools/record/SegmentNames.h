// The names of the numbered files of a recording in pieces
// (--segment-every): "cam.avi" gives "cam-001.avi", "cam-002.avi", ...
// (more digits past 999).
#pragma once

#include <string>

namespace sandrel::record {

/// The name of piece number (from 1) of output.
std::string SegmentPath(const std::string &output, unsigned number);

} // namespace sandrel::record
