// The input's chapters as markers on the recording's time scale: seconds
// from the recording's time 0 (never before it), titled by their "title"
// tag or "Chapter N".
#pragma once

#include <cstdint>
#include <vector>

#include "MarkerLine.h"

struct AVFormatContext;

namespace sandrel::record {

/// Each chapter's marker, its seconds set; origin is the recording's time
/// 0 in microseconds (AV_NOPTS_VALUE: unknown, every chapter at 0).
std::vector<MarkerLine> InputChapters(const AVFormatContext &input,
                                      int64_t origin);

} // namespace sandrel::record
