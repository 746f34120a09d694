// The demo's test pattern.
#pragma once

#include <cstdint>
#include <vector>

namespace demo {

/// Frame n of frames: bottom-up BGR rows of width pixels, each padded to
/// four bytes: colour bars that scroll to the left, a white square that
/// bounces, and a progress bar along the bottom.
void DrawFrame(std::vector<uint8_t> &frame, int width, int height, uint32_t n,
               uint32_t frames);

} // namespace demo
