// The libavcodec side of the encode example: a video encoder (MJPEG, or
// H.264 through libx264 with B-frames), an audio encoder (MP3 through
// libmp3lame), and a decoder that hashes the pictures of the encoder's own
// packets, for comparison with what a reader decodes from the AVI file.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace encode {

/// One encoded packet: its bytes and whether it decodes on its own.
struct Packet {
  std::vector<uint8_t> data;
  bool key = false;
};

using PacketSink = std::function<bool(const Packet &)>;

/// An encoder of libavcodec, opened for one stream. Encode takes a frame
/// (nullptr: flush) and hands every packet that comes out to the sink, in
/// decode order; it returns false with error() set when something fails.
class Encoder {
public:
  Encoder() = default;
  ~Encoder();
  Encoder(const Encoder &) = delete;
  Encoder &operator=(const Encoder &) = delete;

  /// "mjpeg" or "h264": width x height at fps frames a second.
  bool OpenVideo(const std::string &codec, int width, int height, int fps);
  /// MP3 at sampleRate, two channels, bitRate bits a second.
  bool OpenMp3(int sampleRate, int bitRate);

  bool Encode(const AVFrame *frame, const PacketSink &sink);

  AVCodecContext *context() const { return context_; }
  /// The codec's setup data (H.264: SPS and PPS), for the format block.
  std::vector<uint8_t> SetupData() const;
  const std::string &error() const { return error_; }

private:
  bool Fail(const std::string &what, int code);
  AVCodecContext *context_ = nullptr;
  AVPacket *packet_ = nullptr;
  std::string error_;
};

/// Decodes the packets of a video encoder in the order they come and keeps
/// the MD5 of every picture (its planes packed, as FFmpeg's framemd5 hashes
/// them), in display order.
class PictureHasher {
public:
  ~PictureHasher();
  bool Open(const AVCodecContext *encoder);
  bool Decode(const Packet *packet); // nullptr: flush
  const std::vector<std::string> &hashes() const { return hashes_; }

private:
  bool Drain();
  AVCodecContext *context_ = nullptr;
  AVPacket *packet_ = nullptr;
  AVFrame *frame_ = nullptr;
  std::vector<std::string> hashes_;
};

/// A message for a libav error code.
std::string ErrorText(int code);

} // namespace encode
