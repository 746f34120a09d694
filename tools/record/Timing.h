// Time in the recording: a video stream's frame rate from its stream
// parameters, and the clock that turns its packets' timestamps into frame
// numbers, so that a gap in the timestamps becomes dropped frames (empty
// chunks) and players keep the pictures in time with the sound.
#pragma once

#include <cstdint>
#include <optional>

#include <SandrelStreams.h>

extern "C" {
#include <libavutil/rational.h>
}

struct AVStream;

namespace sandrel::record {

/// The stream's frame rate as rate / scale: its average frame rate, else
/// its base frame rate, else one frame a tick of its time base when that
/// is a plausible rate (at most 240 a second), else 25. Reduced to fit 32
/// bits.
FrameRate VideoRate(const AVStream &stream);

/// Frames of a video stream by their timestamps. The first packet with a
/// timestamp fixes where frame 0 lies (packets before it count as one
/// frame each); from then on a packet's frame number is its decoding time
/// in frames, rounded.
class VideoClock {
public:
  VideoClock(AVRational timeBase, FrameRate rate);

  /// How many empty frames go before a packet with this decoding time
  /// (AV_NOPTS_VALUE when it has none) when written frames are in the
  /// file: the frames its timestamp lies ahead. A jump of more than
  /// maxGapFrames (a timestamp discontinuity, not a pause) gives 0 and
  /// starts the count afresh at the packet; *discontinuity tells so.
  uint64_t DroppedBefore(int64_t timestamp, uint64_t written,
                         uint64_t maxGapFrames, bool *discontinuity);

private:
  AVRational timeBase_;
  AVRational frameTime_; ///< one frame in seconds: scale / rate
  std::optional<int64_t> origin_; ///< the timestamp of frame 0
};

/// A duration in seconds as frames of rate, rounded.
uint64_t SecondsToFrames(double seconds, FrameRate rate);

} // namespace sandrel::record
