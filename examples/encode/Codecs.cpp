// The encoders and the picture hasher of the encode example.
#include "Codecs.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/opt.h>
}

namespace encode {

// Compresses raw frames with libavcodec and decodes the resulting packets again to fingerprint
// their pictures. An Encoder needs a successful OpenVideo or OpenMp3 before Encode, which sends
// one frame and passes the packets that are ready to the caller's sink. PictureHasher opens from
// an encoder that is already open, because it copies that encoder's setup data, and then takes the
// packets in the order they came out. Both need a last call with a null pointer to release what
// the codec still holds back. Failures come back as false, and Encoder also keeps a text for them.
std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

Encoder::~Encoder() {
  av_packet_free(&packet_);
  avcodec_free_context(&context_);
}

// Returns false in every case, so a caller can fail with a single return statement. Only a
// negative code adds libav's own message; 0 marks a failure without one.
bool Encoder::Fail(const std::string &what, int code) {
  error_ = what + (code < 0 ? ": " + ErrorText(code) : std::string());
  return false;
}

bool Encoder::OpenVideo(const std::string &codec, int width, int height,
                        int fps) {
  const bool h264 = codec == "h264";
  const AVCodec *encoder =
      avcodec_find_encoder_by_name(h264 ? "libx264" : "mjpeg");
  if (encoder == nullptr) {
    return Fail("libavcodec has no " + std::string(h264 ? "libx264" : "mjpeg") +
                    " encoder",
                0);
  }
  context_ = avcodec_alloc_context3(encoder);
  packet_ = av_packet_alloc();
  if (context_ == nullptr || packet_ == nullptr) {
    return Fail("out of memory", 0);
  }
  context_->width = width;
  context_->height = height;
  // Timestamps therefore count frames: at 25 fps a pts of 50 means two seconds.
  context_->time_base = AVRational{1, fps};
  context_->framerate = AVRational{fps, 1};
  context_->thread_count = 1; // the same packets on every machine
  if (h264) {
    // A key frame a second, two B-frames between the references; the SPS
    // and PPS go into the format block (GStreamer wants them there).
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    context_->gop_size = fps;
    context_->max_b_frames = 2;
    // Must be set before avcodec_open2, which then fills extradata; SetupData and
    // PictureHasher::Open read it from there.
    context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(context_->priv_data, "preset", "veryfast", 0);
  } else {
    context_->pix_fmt = AV_PIX_FMT_YUVJ420P;
    context_->flags |= AV_CODEC_FLAG_QSCALE;
    // Quality is given in lambda units, so FF_QP2LAMBDA scales a fixed quantiser of 4; the QSCALE
    // flag makes the encoder use it in place of a bit rate.
    context_->global_quality = FF_QP2LAMBDA * 4;
  }
  const int opened = avcodec_open2(context_, encoder, nullptr);
  return opened < 0 ? Fail("cannot open the video encoder", opened) : true;
}

bool Encoder::OpenMp3(int sampleRate, int bitRate) {
  const AVCodec *encoder = avcodec_find_encoder_by_name("libmp3lame");
  if (encoder == nullptr) {
    return Fail("libavcodec has no libmp3lame encoder", 0);
  }
  context_ = avcodec_alloc_context3(encoder);
  packet_ = av_packet_alloc();
  if (context_ == nullptr || packet_ == nullptr) {
    return Fail("out of memory", 0);
  }
  context_->sample_rate = sampleRate;
  context_->bit_rate = bitRate;
  // Planar float: each channel has its own plane, so callers fill data[0] and data[1] separately.
  context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&context_->ch_layout, 2);
  const int opened = avcodec_open2(context_, encoder, nullptr);
  return opened < 0 ? Fail("cannot open the MP3 encoder", opened) : true;
}

bool Encoder::Encode(const AVFrame *frame, const PacketSink &sink) {
  int result = avcodec_send_frame(context_, frame);
  if (result < 0) {
    return Fail("the encoder refused a frame", result);
  }
  // One frame may yield no packet or several, since B-frames wait for a later reference. EAGAIN
  // ends the loop when more input is needed, AVERROR_EOF when a flush is complete.
  while ((result = avcodec_receive_packet(context_, packet_)) >= 0) {
    Packet out;
    // The bytes are copied because packet_ is released and reused for the next packet.
    out.data.assign(packet_->data, packet_->data + packet_->size);
    out.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet_);
    if (!sink(out)) {
      return Fail("the packet could not be written", 0);
    }
  }
  return result == AVERROR(EAGAIN) || result == AVERROR_EOF
             ? true
             : Fail("the encoder failed", result);
}

std::vector<uint8_t> Encoder::SetupData() const {
  if (context_->extradata == nullptr) {
    return {};
  }
  return {context_->extradata, context_->extradata + context_->extradata_size};
}

PictureHasher::~PictureHasher() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&context_);
}

bool PictureHasher::Open(const AVCodecContext *encoder) {
  const AVCodec *decoder = avcodec_find_decoder(encoder->codec_id);
  if (decoder == nullptr) {
    return false;
  }
  context_ = avcodec_alloc_context3(decoder);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
    return false;
  }
  if (encoder->extradata_size > 0) {
    // The context frees extradata itself, so it must come from libav's allocator. The zeroed
    // padding is required because bitstream readers may read past the end.
    context_->extradata = static_cast<uint8_t *>(
        av_mallocz(encoder->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context_->extradata == nullptr) {
      return false;
    }
    std::copy(encoder->extradata, encoder->extradata + encoder->extradata_size,
              context_->extradata);
    context_->extradata_size = encoder->extradata_size;
  }
  context_->thread_count = 1;
  return avcodec_open2(context_, decoder, nullptr) >= 0;
}

bool PictureHasher::Decode(const Packet *packet) {
  if (packet != nullptr) {
    if (av_new_packet(packet_, static_cast<int>(packet->data.size())) < 0) {
      return false;
    }
    std::copy(packet->data.begin(), packet->data.end(), packet_->data);
    const int sent = avcodec_send_packet(context_, packet_);
    // The decoder holds its own reference to the data, so packet_ can be released whether or not
    // the send succeeded.
    av_packet_unref(packet_);
    if (sent < 0) {
      return false;
    }
  } else if (avcodec_send_packet(context_, nullptr) < 0) {
    return false;
  }
  // Emptying the decoder after each packet leaves it ready to accept the next one.
  return Drain();
}

bool PictureHasher::Drain() {
  int result = 0;
  while ((result = avcodec_receive_frame(context_, frame_)) >= 0) {
    const auto format = static_cast<AVPixelFormat>(frame_->format);
    const int size =
        av_image_get_buffer_size(format, frame_->width, frame_->height, 1);
    // Alignment 1 drops the row padding, so linesize cannot affect the hash. A 320x240 4:2:0
    // picture packs into 76800 + 2 * 19200 = 115200 bytes.
    std::vector<uint8_t> picture(static_cast<size_t>(size));
    av_image_copy_to_buffer(picture.data(), size, frame_->data,
                            frame_->linesize, format, frame_->width,
                            frame_->height, 1);
    uint8_t digest[16];
    av_md5_sum(digest, picture.data(), size);
    char hex[33];
    for (int i = 0; i < 16; ++i) {
      static const char kDigits[] = "0123456789abcdef";
      // High four bits first: 0xA7 becomes "a7".
      hex[2 * i] = kDigits[digest[i] >> 4];
      hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    hex[32] = '\0';
    hashes_.emplace_back(hex);
    av_frame_unref(frame_);
  }
  return result == AVERROR(EAGAIN) || result == AVERROR_EOF;
}

} // namespace encode
