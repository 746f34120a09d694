// Codec parameters to AVI stream headers and format blocks; see
// StreamMapping.h. The FOURCCs and format tags come from libavformat's
// table of RIFF codec tags, so every codec FFmpeg knows a tag for is
// carried; uncompressed video and PCM are described here.
#include "StreamMapping.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "Timing.h"

namespace sandrel::record {
namespace {

constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
constexpr uint16_t kWaveFormatMpegLayer3 = 0x0055;

template <class T> void Append(std::vector<uint8_t> &out, const T &value) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

void AppendLe(std::vector<uint8_t> &out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::string CodecName(AVCodecID id) {
  const char *name = avcodec_get_name(id);
  return name != nullptr ? name : "unknown";
}

// The tag of a RIFF table for id: the input's own tag when the table maps
// it to the same codec (a remuxed AVI keeps "XVID"), else the table's first.
uint32_t RiffTag(const AVCodecParameters &codec,
                 const AVCodecTag *const *tables) {
  if (codec.codec_tag != 0 &&
      av_codec_get_id(tables, codec.codec_tag) == codec.codec_id) {
    return codec.codec_tag;
  }
  return av_codec_get_tag(tables, codec.codec_id);
}

// Uncompressed pictures: BI_RGB for the BGR formats AVI defines, else the
// FOURCC libavcodec knows for the pixel format (I420, YUY2, NV12 ...).
bool RawVideo(const AVCodecParameters &codec, MappedStream &out,
              uint32_t *fourCC, uint16_t *bitCount, std::string *whyNot) {
  const auto format = static_cast<AVPixelFormat>(codec.format);
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
  if (desc == nullptr) {
    *whyNot = "raw video of an unknown pixel format";
    return false;
  }
  if (format == AV_PIX_FMT_BGR24 || format == AV_PIX_FMT_BGRA ||
      format == AV_PIX_FMT_BGR0) {
    *fourCC = kBiRgb;
    *bitCount = format == AV_PIX_FMT_BGR24 ? 24 : 32;
    out.packedRowBytes =
        static_cast<uint32_t>(codec.width) * (*bitCount / 8);
    out.storedRowBytes = RowBytes(codec.width, *bitCount);
    out.rows = static_cast<uint32_t>(codec.height);
    return true;
  }
  *fourCC = avcodec_pix_fmt_to_codec_tag(format);
  if (*fourCC == 0) {
    *whyNot = std::string("AVI has no FOURCC for raw video in ") + desc->name;
    return false;
  }
  *bitCount = static_cast<uint16_t>(av_get_bits_per_pixel(desc));
  return true;
}

std::optional<MappedStream> MapVideo(const AVStream &stream,
                                     std::string *whyNot) {
  const AVCodecParameters &codec = *stream.codecpar;
  MappedStream out;
  out.kind = MappedStream::Kind::kVideo;
  if (codec.width <= 0 || codec.height <= 0) {
    *whyNot = "its picture size is unknown";
    return std::nullopt;
  }
  uint32_t fourCC = 0;
  uint16_t bitCount = 24;
  if (codec.codec_id == AV_CODEC_ID_RAWVIDEO) {
    if (!RawVideo(codec, out, &fourCC, &bitCount, whyNot))
      return std::nullopt;
  } else {
    const AVCodecTag *const tables[] = {avformat_get_riff_video_tags(),
                                        nullptr};
    fourCC = RiffTag(codec, tables);
    // HEVC has no entry in every version of the table; "H265" is the tag
    // GStreamer's avidemux knows as well as FFmpeg.
    if (fourCC == 0 && codec.codec_id == AV_CODEC_ID_HEVC)
      fourCC = MakeFourCC("H265");
    if (fourCC == 0) {
      *whyNot = "AVI has no FOURCC for " + CodecName(codec.codec_id);
      return std::nullopt;
    }
    if (codec.bits_per_coded_sample > 0 && codec.bits_per_coded_sample < 65536)
      bitCount = static_cast<uint16_t>(codec.bits_per_coded_sample);
  }
  out.rate = VideoRate(stream);
  // Uncompressed BGR rows arrive top-down: a negative height says so.
  const int32_t height = fourCC == kBiRgb ? -codec.height : codec.height;
  VideoStream video =
      MakeVideoStream(fourCC, codec.width, height, bitCount, out.rate);
  out.twoCC = fourCC == kBiRgb ? kUncompressedVideoChunk : kCompressedVideoChunk;
  // Setup data (H.264's SPS and PPS, MPEG-4's VOL header) follows the
  // BITMAPINFOHEADER, counted by biSize.
  const auto extra = static_cast<uint32_t>(
      codec.extradata_size > 0 ? codec.extradata_size : 0);
  video.format.biSize = static_cast<uint32_t>(sizeof video.format) + extra;
  out.header = video.header;
  Append(out.format, video.format);
  if (extra > 0)
    out.format.insert(out.format.end(), codec.extradata,
                      codec.extradata + extra);
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.3g fps",
                static_cast<double>(out.rate.rate) / out.rate.scale);
  out.description = "video " + CodecName(codec.codec_id) + " " +
                    std::to_string(codec.width) + "x" +
                    std::to_string(codec.height) + " " + rate;
  return out;
}

// PCM and float samples as AVI stores them: little-endian, 8 bits unsigned.
struct SampleFormat {
  AVCodecID codec;
  uint16_t bits;
  bool isFloat;
};
constexpr SampleFormat kSampleFormats[] = {
    {AV_CODEC_ID_PCM_U8, 8, false},     {AV_CODEC_ID_PCM_S16LE, 16, false},
    {AV_CODEC_ID_PCM_S24LE, 24, false}, {AV_CODEC_ID_PCM_S32LE, 32, false},
    {AV_CODEC_ID_PCM_F32LE, 32, true},  {AV_CODEC_ID_PCM_F64LE, 64, true},
};

// The WAVEFORMATEXTENSIBLE tail: valid bits, channel mask, sub-format GUID
// (the format tag in the KSDATAFORMAT_SUBTYPE GUID pattern).
void AppendExtensible(std::vector<uint8_t> &out, uint16_t bits,
                      uint32_t channelMask, uint16_t subFormat) {
  AppendLe(out, bits, 2);
  AppendLe(out, channelMask, 4);
  AppendLe(out, subFormat, 2);
  static constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10,
                                            0x00, 0x80, 0x00, 0x00, 0xAA,
                                            0x00, 0x38, 0x9B, 0x71};
  out.insert(out.end(), kGuidTail, kGuidTail + sizeof kGuidTail);
}

std::optional<MappedStream> MapAudio(const AVStream &stream,
                                     std::string *whyNot) {
  const AVCodecParameters &codec = *stream.codecpar;
  MappedStream out;
  out.kind = MappedStream::Kind::kAudio;
  out.twoCC = kAudioChunk;
  const int channels = codec.ch_layout.nb_channels;
  if (codec.sample_rate <= 0 || channels <= 0 || channels > 65535) {
    *whyNot = "its sample rate or channels are unknown";
    return std::nullopt;
  }
  out.sampleRate = static_cast<uint32_t>(codec.sample_rate);
  const auto channelCount = static_cast<uint16_t>(channels);
  out.description = "audio " + CodecName(codec.codec_id) + " " +
                    std::to_string(codec.sample_rate) + " Hz " +
                    std::to_string(channels) + " ch";
  for (const SampleFormat &sample : kSampleFormats) {
    if (sample.codec != codec.codec_id)
      continue;
    const uint16_t tag = sample.isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm;
    AudioStream audio = MakePcmAudioStream(out.sampleRate, channelCount,
                                           sample.bits, tag);
    out.pcm = true;
    out.silence = sample.bits == 8 ? 0x80 : 0;
    out.blockAlign = audio.format.nBlockAlign;
    // More than two channels or more than 16 bits: WAVEFORMATEXTENSIBLE,
    // which names the speakers.
    const bool extensible = channels > 2 || (sample.bits > 16 && !sample.isFloat);
    if (extensible) {
      audio.format.wFormatTag = kWaveFormatExtensible;
      audio.format.cbSize = 22;
    }
    out.header = audio.header;
    Append(out.format, audio.format);
    if (extensible) {
      const uint32_t mask =
          codec.ch_layout.order == AV_CHANNEL_ORDER_NATIVE
              ? static_cast<uint32_t>(codec.ch_layout.u.mask & 0x3FFFF)
              : 0;
      AppendExtensible(out.format, sample.bits, mask, tag);
    }
    return out;
  }
  const AVCodecTag *const tables[] = {avformat_get_riff_audio_tags(), nullptr};
  const uint32_t tag = RiffTag(codec, tables);
  if (tag == 0 || tag > 0xFFFF) {
    *whyNot = "AVI has no format tag for " + CodecName(codec.codec_id);
    return std::nullopt;
  }
  // Compressed audio is counted in bytes at its bit rate: block size 1. A
  // rate the input does not give is measured from its first packets.
  out.needsByteRate = codec.bit_rate <= 0;
  const auto bytesPerSecond = static_cast<uint32_t>(
      out.needsByteRate ? 16000 : (codec.bit_rate + 7) / 8);
  AudioStream audio = MakeCompressedAudioStream(
      static_cast<uint16_t>(tag), out.sampleRate, channelCount, 1,
      bytesPerSecond,
      static_cast<uint16_t>(codec.bits_per_coded_sample > 0 &&
                                    codec.bits_per_coded_sample < 65536
                                ? codec.bits_per_coded_sample
                                : 0));
  out.blockAlign = 1;
  std::vector<uint8_t> extra;
  if (tag == kWaveFormatMpegLayer3) {
    // MPEGLAYER3WAVEFORMAT: MPEG id, no padding flags, a frame's bytes,
    // one frame a block, the decoder's delay.
    const uint32_t frameBytes = static_cast<uint32_t>(
        144 * static_cast<uint64_t>(codec.bit_rate) / out.sampleRate);
    AppendLe(extra, 1, 2);
    AppendLe(extra, 0, 4);
    AppendLe(extra, frameBytes, 2);
    AppendLe(extra, 1, 2);
    AppendLe(extra, 1393, 2);
  } else if (codec.extradata_size > 0 && codec.extradata_size < 65536) {
    // AAC's AudioSpecificConfig and the like.
    extra.assign(codec.extradata, codec.extradata + codec.extradata_size);
  }
  audio.format.cbSize = static_cast<uint16_t>(extra.size());
  out.header = audio.header;
  Append(out.format, audio.format);
  out.format.insert(out.format.end(), extra.begin(), extra.end());
  return out;
}

} // namespace

void SetByteRate(MappedStream &stream, uint32_t bytesPerSecond) {
  stream.header.dwRate = bytesPerSecond;
  WAVEFORMATEX format{};
  std::memcpy(&format, stream.format.data(), sizeof format);
  format.nAvgBytesPerSec = bytesPerSecond;
  std::memcpy(stream.format.data(), &format, sizeof format);
  stream.needsByteRate = false;
}

std::optional<MappedStream> MapStream(const AVStream &stream,
                                      std::string *whyNot) {
  const AVCodecParameters &codec = *stream.codecpar;
  std::optional<MappedStream> out;
  if (codec.codec_type == AVMEDIA_TYPE_VIDEO) {
    out = MapVideo(stream, whyNot);
  } else if (codec.codec_type == AVMEDIA_TYPE_AUDIO) {
    out = MapAudio(stream, whyNot);
  } else {
    const char *type = av_get_media_type_string(codec.codec_type);
    *whyNot = std::string("AVI carries no ") + (type ? type : "data") +
              " streams";
  }
  if (out)
    out->inputIndex = stream.index;
  return out;
}

} // namespace sandrel::record
