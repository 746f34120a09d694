// Packets into chunks: the recording time, empty frames for gaps and
// late starts, silence before late PCM, rows padded; see Recording.h.
#include "Recording.h"

namespace sandrel::record {

double Recording::PacketSeconds(const AVPacket &packet) const {
  const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (ts == AV_NOPTS_VALUE || origin_ == AV_NOPTS_VALUE)
    return now_;
  const AVStream &stream = *input_->Context().streams[packet.stream_index];
  return static_cast<double>(
             av_rescale_q(ts, stream.time_base, AV_TIME_BASE_Q) - origin_) /
         1e6;
}

void Recording::UpdateTime(const AVPacket &packet) {
  const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (ts == AV_NOPTS_VALUE)
    return;
  const AVStream &stream = *input_->Context().streams[packet.stream_index];
  if (origin_ == AV_NOPTS_VALUE)
    origin_ = av_rescale_q(ts, stream.time_base, AV_TIME_BASE_Q);
  const double end =
      PacketSeconds(packet) +
      static_cast<double>(av_rescale_q(packet.duration, stream.time_base,
                                       AV_TIME_BASE_Q)) /
          1e6;
  now_ = std::max(now_, end);
}

bool Recording::WriteChunk(int output, const void *data, uint32_t size,
                           uint32_t flags) {
  const int32_t result =
      file_->Write(output, data, size, streams_[static_cast<size_t>(output)].twoCC,
                   flags);
  if (result != 0) {
    failure_ = LastErrorMessage();
    return false;
  }
  return true;
}

// A stream that starts after the earliest one: empty frames before its
// first picture, silence before its first PCM sample, so that the streams
// keep their distance. Compressed sound cannot be padded.
bool Recording::WriteLead(int output) {
  const MappedStream &mapped = streams_[static_cast<size_t>(output)];
  const AVStream &stream = *input_->Context().streams[mapped.inputIndex];
  if (!firstFile_ || origin_ == AV_NOPTS_VALUE ||
      stream.start_time == AV_NOPTS_VALUE) {
    return true;
  }
  const double lead =
      static_cast<double>(av_rescale_q(stream.start_time, stream.time_base,
                                       AV_TIME_BASE_Q) -
                          origin_) /
      1e6;
  if (lead <= 0)
    return true;
  if (lead > kMaxLeadSeconds) {
    reporter_.Warning(mapped.description + " starts " +
                      std::to_string(lead) +
                      " s after the others; it is not padded");
    return true;
  }
  if (mapped.kind == MappedStream::Kind::kVideo) {
    const uint64_t frames = SecondsToFrames(lead, mapped.rate);
    for (uint64_t i = 0; i < frames; ++i) {
      if (!WriteChunk(output, nullptr, 0, 0))
        return false;
    }
    state_[static_cast<size_t>(output)].frames += frames;
    frames_ += output == 0 ? frames : 0;
    dropped_ += output == 0 ? frames : 0;
    return true;
  }
  if (!mapped.pcm)
    return true;
  const auto blocks = static_cast<uint64_t>(std::llround(lead * mapped.sampleRate));
  if (blocks == 0)
    return true;
  scratch_.assign(static_cast<size_t>(blocks) * mapped.blockAlign, mapped.silence);
  return WriteChunk(output, scratch_.data(), static_cast<uint32_t>(scratch_.size()),
                    kKeyFrame);
}

bool Recording::WritePacket(const AVPacket &packet, int output) {
  const auto n = static_cast<size_t>(output);
  const MappedStream &mapped = streams_[n];
  StreamState &state = state_[n];
  const bool first = mapped.kind == MappedStream::Kind::kVideo
                         ? state.frames == 0
                         : !audioStarted_[n];
  if (first && !WriteLead(output))
    return false;
  const uint32_t key = (packet.flags & AV_PKT_FLAG_KEY) != 0 ? kKeyFrame : 0;
  if (mapped.kind == MappedStream::Kind::kAudio) {
    audioStarted_[n] = true;
    if (packet.size == 0)
      return true;
    return WriteChunk(output, packet.data, static_cast<uint32_t>(packet.size),
                      kKeyFrame);
  }
  // Video: the frames its decoding time lies ahead become empty chunks. A
  // packet without one, in a stream without reordering, goes by its
  // presentation time.
  const AVStream &stream = *input_->Context().streams[packet.stream_index];
  const int64_t ts = packet.dts != AV_NOPTS_VALUE ? packet.dts
                     : stream.codecpar->video_delay == 0 ? packet.pts
                                                         : AV_NOPTS_VALUE;
  bool discontinuity = false;
  const uint64_t gap = state.clock->DroppedBefore(
      ts, state.frames, SecondsToFrames(kMaxGapSeconds, mapped.rate),
      &discontinuity);
  if (discontinuity && !warnedDiscontinuity_) {
    warnedDiscontinuity_ = true;
    reporter_.Warning("the timestamps of the " + mapped.description +
                      " stream jump; the recording goes on from the jump");
  }
  for (uint64_t i = 0; i < gap; ++i) {
    if (!WriteChunk(output, nullptr, 0, 0))
      return false;
    ++state.frames;
    if (output == 0) {
      ++frames_;
      ++dropped_;
    }
  }
  const void *data = packet.data;
  auto size = static_cast<uint32_t>(packet.size);
  if (mapped.storedRowBytes != mapped.packedRowBytes &&
      size == static_cast<uint64_t>(mapped.packedRowBytes) * mapped.rows) {
    // Uncompressed rows padded to four bytes, as AVI stores them.
    scratch_.assign(static_cast<size_t>(mapped.storedRowBytes) * mapped.rows, 0);
    for (uint32_t row = 0; row < mapped.rows; ++row) {
      std::memcpy(scratch_.data() + static_cast<size_t>(row) * mapped.storedRowBytes,
                  packet.data + static_cast<size_t>(row) * mapped.packedRowBytes,
                  mapped.packedRowBytes);
    }
    data = scratch_.data();
    size = static_cast<uint32_t>(scratch_.size());
  }
  if (!WriteChunk(output, data, size, size == 0 ? 0 : key))
    return false;
  ++state.frames;
  if (output == 0)
    ++frames_;
  return true;
}

// A new piece begins at a key frame of stream 0 once the piece has its
// length.

} // namespace sandrel::record
