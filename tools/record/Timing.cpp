// Frame rates and the video clock; see Timing.h.
#include "Timing.h"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace sandrel::record {
namespace {

// Picks a believable frame rate from the stream's parameters and compares packet timestamps with
// the frames already written to find how many are missing. The rate test also keeps zero
// denominators out of the divisions. Between calls VideoClock changes only the timestamp of frame
// 0; the caller brings the count of written frames each time.
bool Plausible(AVRational rate) {
  return rate.num > 0 && rate.den > 0 && av_q2d(rate) >= 0.1 &&
         av_q2d(rate) <= 1000;
}

FrameRate Reduced(AVRational rate) {
  int num = 0, den = 0;
  av_reduce(&num, &den, rate.num, rate.den, INT32_MAX);
  return FrameRate{static_cast<uint32_t>(num), static_cast<uint32_t>(den)};
}

} // namespace

FrameRate VideoRate(const AVStream &stream) {
  if (Plausible(stream.avg_frame_rate))
    return Reduced(stream.avg_frame_rate);
  if (Plausible(stream.r_frame_rate))
    return Reduced(stream.r_frame_rate);
  // A time base of 1/30 gives 30 a second; 1/90000 gives 90000, fails the test and leaves 25.
  const AVRational ticks = av_inv_q(stream.time_base);
  if (Plausible(ticks) && av_q2d(ticks) <= 240)
    return Reduced(ticks);
  return FrameRate{25, 1};
}

VideoClock::VideoClock(AVRational timeBase, FrameRate rate)
    : timeBase_(timeBase),
      frameTime_{static_cast<int>(rate.scale), static_cast<int>(rate.rate)} {}

uint64_t VideoClock::DroppedBefore(int64_t timestamp, uint64_t written,
                                   uint64_t maxGapFrames,
                                   bool *discontinuity) {
  *discontinuity = false;
  if (timestamp == AV_NOPTS_VALUE)
    return 0;
  const auto restart = [&] {
    // At 25 frames a second in milliseconds, timestamp 1400 with 10 frames written puts frame 0 at
    // 1400 - 400 = 1000.
    origin_ = timestamp - av_rescale_q(static_cast<int64_t>(written),
                                       frameTime_, timeBase_);
  };
  if (!origin_) {
    restart();
    return 0;
  }
  // With that origin, timestamp 1480 is frame 12; with 11 written, one empty frame goes first.
  const int64_t frame = av_rescale_q(timestamp - *origin_, timeBase_,
                                     frameTime_);
  const int64_t ahead = frame - static_cast<int64_t>(written);
  if (ahead > static_cast<int64_t>(maxGapFrames) ||
      -ahead > static_cast<int64_t>(maxGapFrames)) {
    *discontinuity = true;
    restart();
    return 0;
  }
  // A packet slightly behind the count gets no empty frames and leaves the origin alone.
  return ahead > 0 ? static_cast<uint64_t>(ahead) : 0;
}

uint64_t SecondsToFrames(double seconds, FrameRate rate) {
  // The negated comparison turns NaN away too.
  if (rate.scale == 0 || !(seconds > 0))
    return 0;
  return static_cast<uint64_t>(std::llround(seconds * rate.rate / rate.scale));
}

} // namespace sandrel::record
