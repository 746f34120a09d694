/*
 * Computes a frame from its number alone and keeps no state between calls, so frames can be drawn
 * in any order into one reused buffer. Each pixel starts with a bar colour, then the square and
 * last the progress bar replace it.
 */
#include "Pattern.h"

#include <algorithm>

#include "SandrelStreams.h"

namespace demo {

void DrawFrame(std::vector<uint8_t> &frame, int width, int height, uint32_t n,
               uint32_t frames) {
  static const uint8_t bars[8][3] = {
      // blue, green, red
      {255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
      {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {16, 16, 16}};
  const size_t stride = sandrel::RowBytes(width, 24);
  // Also zeroes the padding at the end of each row, which the pixel loop does not write.
  frame.assign(stride * static_cast<size_t>(height), 0);
  const int shift = static_cast<int>(n * 4 % static_cast<uint32_t>(width));
  const int box = std::max(8, height / 6);
  // The square's corner runs back and forth in both directions.
  const auto bounce = [](uint32_t t, int range) {
    // A square as large as the frame has no room to move, and a period of 0 would divide by zero.
    if (range <= 0)
      return 0;
    const int period = 2 * range;
    const int p = static_cast<int>(t % static_cast<uint32_t>(period));
    // With range 5 the period is 10: t = 7 gives 3, on the way back.
    return p < range ? p : period - p;
  };
  const int boxX = bounce(n * 5, width - box);
  const int boxY = bounce(n * 3, height - box);
  const int barHeight = std::max(4, height / 20);
  const int done =
      frames ? static_cast<int>(static_cast<uint64_t>(width) * (n + 1) / frames)
             : 0;
  for (int y = 0; y < height; ++y) {
    // Row 0 of a bottom-up bitmap is the bottom line of the picture.
    uint8_t *row = frame.data() + stride * static_cast<size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      // The sum can pass the right edge, so the index wraps: x = 300, shift = 40, width = 320
      // gives 8, which is bar 0.
      const uint8_t *c = bars[((x + shift) * 8 / width) % 8];
      uint8_t b = c[0], g = c[1], r = c[2];
      if (x >= boxX && x < boxX + box && y >= boxY && y < boxY + box) {
        b = g = r = 255;
      }
      if (y >= height - barHeight) {
        b = 0;
        g = x < done ? 200 : 40;
        r = x < done ? 0 : 40;
      }
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
}

} // namespace demo
