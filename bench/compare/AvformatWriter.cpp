// The peer: libavformat's "avi" muxer, fed the same chunks as packets with
// av_write_frame (no interleaving queue), through its own file I/O with
// default options.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "Workload.h"

namespace sandrel::bench {

bool HaveAvformat() {
  return true;
}

// From the packet on, ok carries the first failure forward: later muxing steps are skipped, while
// the cleanup at the end still runs.
RunResult RunAvformat(const Workload &work) {
  RunResult run;
  // Made before the stopwatch starts, so filling the payload is not timed.
  const std::vector<uint8_t> data = Payload(work.chunkBytes);
  av_log_set_level(AV_LOG_ERROR);

  const Stopwatch stopwatch;
  AVFormatContext *context = nullptr;
  if (avformat_alloc_output_context2(&context, nullptr, "avi",
                                     work.path.c_str()) < 0) {
    run.error = "no avi muxer";
    return run;
  }
  AVStream *video = avformat_new_stream(context, nullptr);
  video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  video->codecpar->codec_id = AV_CODEC_ID_MJPEG;
  video->codecpar->width = kWidth;
  video->codecpar->height = kHeight;
  // This is a request: avformat_write_header may choose another time base, so the loop rescales
  // its timestamps to whatever the stream holds by then.
  video->time_base = AVRational{1, kFramesPerSecond};
  AVStream *audio = nullptr;
  if (work.layout == Layout::VideoAudio) {
    audio = avformat_new_stream(context, nullptr);
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    audio->codecpar->sample_rate = kSampleRate;
    av_channel_layout_default(&audio->codecpar->ch_layout, 2);
    audio->codecpar->block_align = kBlockAlign;
    audio->codecpar->bits_per_coded_sample = 16;
    audio->time_base = AVRational{1, kSampleRate};
  }
  AVPacket *packet = av_packet_alloc();
  bool ok = packet != nullptr &&
            avio_open(&context->pb, work.path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
            avformat_write_header(context, nullptr) >= 0;
  int64_t frames = 0;
  int64_t samples = 0;
  // One sample here covers both channels: at a block align of 4, a 64-byte chunk holds 16.
  const int64_t samplesPerChunk = work.chunkBytes / kBlockAlign;
  for (uint64_t i = 0; ok && i < work.chunks; ++i) {
    const int stream = StreamOf(work.layout, i);
    // The packet has no reference-counted buffer, so the bytes stay owned by data, which has to
    // outlive the loop; av_packet_free does not free them.
    packet->data = const_cast<uint8_t *>(data.data());
    packet->size = static_cast<int>(work.chunkBytes);
    packet->stream_index = stream;
    packet->flags = AV_PKT_FLAG_KEY;
    if (stream == 0) {
      packet->pts = av_rescale_q(frames++, AVRational{1, kFramesPerSecond},
                                 video->time_base);
      packet->duration =
          av_rescale_q(1, AVRational{1, kFramesPerSecond}, video->time_base);
    } else {
      packet->pts =
          av_rescale_q(samples, AVRational{1, kSampleRate}, audio->time_base);
      packet->duration = av_rescale_q(
          samplesPerChunk, AVRational{1, kSampleRate}, audio->time_base);
      samples += samplesPerChunk;
    }
    packet->dts = packet->pts;
    ok = av_write_frame(context, packet) >= 0;
  }
  // The trailer is valid only after a header was written, which ok guarantees here.
  ok = ok && av_write_trailer(context) >= 0;
  // Closing flushes what is still buffered, so a write error may first show here.
  // avformat_free_context does not close pb, hence the separate step before it.
  if (context->pb != nullptr && avio_closep(&context->pb) < 0) {
    ok = false;
  }
  av_packet_free(&packet);
  avformat_free_context(context);
  stopwatch.Stop(run);
  run.ok = ok;
  if (!ok) {
    run.error = "libavformat failed";
  }
  return run;
}

} // namespace sandrel::bench
