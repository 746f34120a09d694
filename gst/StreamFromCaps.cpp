// Caps to AVI streams. Video: H.264 and HEVC as byte streams of whole
// access units (their parameter sets follow the BITMAPINFOHEADER, where
// GStreamer's own demuxer looks for them), MPEG-4 part 2 (its codec data
// likewise), JPEG, and raw video in the row formats AVI files carry. Audio:
// PCM, MP3 (and layers 1 and 2), AC-3 and AAC (its AudioSpecificConfig
// behind the WAVEFORMATEX).
#include "StreamFromCaps.h"

#include <gst/audio/audio.h>

#include <cstring>

#include "ParameterSets.h"
#include "SandrelStreams.h"

namespace sandrel::gst {

// Turns the first structure of a pad's caps into a StreamSetup: stream header, format block, chunk
// code and, for raw video, the layout RawVideoChunk copies by. StreamFromCaps clears the setup and
// hands it to the audio or video half, which returns false with a reason in why when the caps do
// not suffice. The first buffer supplies what caps may lack, parameter sets and a compressed
// stream's byte rate, and may be null. The identity text lets TakeCaps tell whether later caps
// still fit the declared stream.
#define SANDREL_VIDEO_SIZE                                                     \
  "width = (int) [ 1, 32767 ], height = (int) [ 1, 32767 ], "                  \
  "framerate = (fraction) [ 1/2147483647, 2147483647/1 ]"

// The frame rate starts above 0/1, which GStreamer uses for a variable rate and VideoFromCaps
// refuses. A raw format added here also needs its bit count and row order in VideoFromCaps, whose
// default case treats it as 16-bit YUV.
const char *const kVideoCaps =
    "video/x-h264, stream-format = (string) byte-stream, "
    "alignment = (string) au, " SANDREL_VIDEO_SIZE "; "
    "video/x-h265, stream-format = (string) byte-stream, "
    "alignment = (string) au, " SANDREL_VIDEO_SIZE "; "
    "video/mpeg, mpegversion = (int) 4, systemstream = (boolean) false, "
    SANDREL_VIDEO_SIZE "; "
    "image/jpeg, " SANDREL_VIDEO_SIZE "; "
    "video/x-raw, format = (string) { BGR, BGRx, I420, YUY2, UYVY }, "
    SANDREL_VIDEO_SIZE;

// MPEG versions 2 and 4 both mean AAC here. Only raw AAC frames are taken, so AudioFromCaps
// insists on their codec_data.
const char *const kAudioCaps =
    "audio/x-raw, format = (string) { S16LE, S24LE, S32LE, F32LE }, "
    "layout = (string) interleaved, rate = (int) [ 1, 2147483647 ], "
    "channels = (int) [ 1, 8 ]; "
    "audio/mpeg, mpegversion = (int) 1, layer = (int) [ 1, 3 ], "
    "rate = (int) [ 1, 2147483647 ], channels = (int) [ 1, 2 ]; "
    "audio/x-ac3, rate = (int) [ 1, 2147483647 ], channels = (int) [ 1, 6 ]; "
    "audio/mpeg, mpegversion = (int) { 2, 4 }, stream-format = (string) raw, "
    "rate = (int) [ 1, 2147483647 ], channels = (int) [ 1, 8 ]";

namespace {

constexpr uint16_t kWaveFormatMpeg = 0x0050;     // MPEG audio layers 1 and 2
constexpr uint16_t kWaveFormatMpegLayer3 = 0x0055;
constexpr uint16_t kWaveFormatAc3 = 0x2000;
constexpr uint16_t kWaveFormatAac = 0x00FF;

// Copies the caps' codec_data. A missing field or one of another type gives an empty vector, which
// MPEG-4 video accepts and AAC does not.
std::vector<uint8_t> CodecData(const GstStructure *s) {
  const GValue *value = gst_structure_get_value(s, "codec_data");
  if (value == nullptr || !GST_VALUE_HOLDS_BUFFER(value)) {
    return {};
  }
  // The buffer still belongs to the caps, so it is not released here.
  GstBuffer *buffer = gst_value_get_buffer(value);
  std::vector<uint8_t> bytes(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
  return bytes;
}

// Appends the record's memory as it stands, so Record must be a plain struct laid out exactly as
// in the file.
template <typename Record>
void AppendRecord(std::vector<uint8_t> &format, const Record &record) {
  // An offset and not a pointer, because resize may move the bytes.
  const size_t at = format.size();
  format.resize(at + sizeof record);
  std::memcpy(format.data() + at, &record, sizeof record);
}

bool VideoFromCaps(const GstStructure *s, GstBuffer *first, StreamSetup &setup,
                   std::string &why) {
  int width = 0, height = 0, rate = 0, scale = 0;
  if (!gst_structure_get_int(s, "width", &width) ||
      !gst_structure_get_int(s, "height", &height) ||
      !gst_structure_get_fraction(s, "framerate", &rate, &scale) ||
      width <= 0 || height <= 0 || rate <= 0 || scale <= 0) {
    why = "video caps need a width, a height and a frame rate";
    return false;
  }
  const std::string name = gst_structure_get_name(s);
  uint32_t codec = 0;
  // Used for the compressed formats; the raw ones set their own below.
  uint16_t bitCount = 24;
  std::vector<uint8_t> extra;
  // YUV frames keep this chunk code too; only the BGR formats switch to the uncompressed one.
  setup.twoCC = kCompressedVideoChunk;
  if (name == "video/x-h264" || name == "video/x-h265") {
    const bool hevc = name == "video/x-h265";
    codec = MakeFourCC(hevc ? "H265" : "H264"); // both readers know "H265"
    // With a null first buffer this is empty, and the format block then ends after the
    // BITMAPINFOHEADER.
    extra = ParameterSets(first, hevc ? Codec::Hevc : Codec::H264);
  } else if (name == "video/mpeg") {
    codec = MakeFourCC("FMP4");
    extra = CodecData(s);
  } else if (name == "image/jpeg") {
    codec = MakeFourCC("MJPG");
  } else {
    // Raw video: the buffers' layout comes from the caps.
    GstCaps *caps = gst_caps_new_full(gst_structure_copy(s), nullptr);
    // Caps made from a structure take ownership of it, hence the copy: s belongs to the caller's
    // caps.
    const bool parsed = gst_video_info_from_caps(&setup.videoInfo, caps);
    gst_caps_unref(caps);
    if (!parsed) {
      why = "the raw video caps are incomplete";
      return false;
    }
    // A raw frame depends on no other, so playback can start at any chunk.
    setup.everyChunkKey = true;
    switch (GST_VIDEO_INFO_FORMAT(&setup.videoInfo)) {
    case GST_VIDEO_FORMAT_BGR:
    case GST_VIDEO_FORMAT_BGRx:
      bitCount = GST_VIDEO_INFO_FORMAT(&setup.videoInfo) ==
                         GST_VIDEO_FORMAT_BGR
                     ? 24
                     : 32;
      codec = kBiRgb;
      setup.shape = ChunkShape::BottomUpRows;
      // A BGR row 3 pixels wide has 9 bytes and takes 12 in the file; RawVideoChunk leaves the
      // padding zero.
      setup.rowBytes = RowBytes(width, bitCount);
      setup.twoCC = kUncompressedVideoChunk;
      break;
    default: // I420, YUY2, UYVY: top-down planes without padding
      // A chroma sample spans two pixels across, in I420 also two lines, so odd sizes give no
      // whole count: 3x3 at 12 bits a pixel would be 13.5 bytes.
      if (width % 2 != 0 ||
          (GST_VIDEO_INFO_FORMAT(&setup.videoInfo) == GST_VIDEO_FORMAT_I420 &&
           height % 2 != 0)) {
        why = "raw YUV video needs an even width (and I420 an even height)";
        return false;
      }
      {
        const char *fourcc = gst_video_format_to_string(
            GST_VIDEO_INFO_FORMAT(&setup.videoInfo)); // "I420", "YUY2"...
        // Works because the names of these three formats are their FourCCs, four characters each.
        codec = MakeFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
      }
      // Average bits a pixel: I420 has 8 of luma and 2 for each chroma plane, 12 in all; the other
      // two share chroma between two pixels and need 16.
      bitCount = GST_VIDEO_INFO_FORMAT(&setup.videoInfo) ==
                         GST_VIDEO_FORMAT_I420
                     ? 12
                     : 16;
      setup.shape = ChunkShape::PackedPlanes;
      break;
    }
  }
  setup.rate = static_cast<uint32_t>(rate);
  setup.scale = static_cast<uint32_t>(scale);
  VideoStream stream =
      MakeVideoStream(codec, width, height, bitCount, {setup.rate, setup.scale});
  // biSize also counts the bytes behind the header: 30 bytes of parameter sets make 40 into 70. It
  // has to be raised before AppendRecord copies the header.
  stream.format.biSize += static_cast<uint32_t>(extra.size());
  setup.video = true;
  setup.header = stream.header;
  setup.format.clear();
  AppendRecord(setup.format, stream.format);
  setup.format.insert(setup.format.end(), extra.begin(), extra.end());
  // Leaves out the extra bytes, so new parameter sets or codec data alone do not count as a change
  // of format.
  setup.identity = name + " " + std::to_string(width) + "x" +
                   std::to_string(height) + " " + std::to_string(rate) + "/" +
                   std::to_string(scale) + " " + std::to_string(codec);
  return true;
}

/// Bytes a second of compressed audio: from the first buffer's size and
/// duration (exact for constant bit rates, whatever the frames per
/// buffer), else the caps' bit rate, else 128 kbit/s.
uint32_t CompressedByteRate(const GstStructure *s, GstBuffer *first) {
  if (first != nullptr && GST_BUFFER_DURATION_IS_VALID(first) &&
      GST_BUFFER_DURATION(first) > 0 && gst_buffer_get_size(first) > 0) {
    // 384 bytes lasting 24 ms give 384 * 1000000000 / 24000000 = 16000 bytes a second. The scaling
    // function keeps the product from overflowing 64 bits.
    const guint64 rate = gst_util_uint64_scale(
        gst_buffer_get_size(first), GST_SECOND, GST_BUFFER_DURATION(first));
    // A result of 0 or one too large for the 32-bit field is passed over in favour of the caps.
    if (rate > 0 && rate <= UINT32_MAX) {
      return static_cast<uint32_t>(rate);
    }
  }
  int bitrate = 0;
  // Below 8 bits a second the division would give 0.
  if (gst_structure_get_int(s, "bitrate", &bitrate) && bitrate >= 8) {
    return static_cast<uint32_t>(bitrate / 8);
  }
  return 16000;
}

bool AudioFromCaps(const GstStructure *s, GstBuffer *first, StreamSetup &setup,
                   std::string &why) {
  int rate = 0, channels = 0;
  if (!gst_structure_get_int(s, "rate", &rate) ||
      !gst_structure_get_int(s, "channels", &channels) || rate <= 0 ||
      channels <= 0) {
    why = "audio caps need a rate and channels";
    return false;
  }
  const std::string name = gst_structure_get_name(s);
  const auto sampleRate = static_cast<uint32_t>(rate);
  const auto channelCount = static_cast<uint16_t>(channels);
  AudioStream stream{};
  std::vector<uint8_t> extra;
  if (name == "audio/x-raw") {
    GstAudioInfo info;
    GstCaps *caps = gst_caps_new_full(gst_structure_copy(s), nullptr);
    const bool parsed = gst_audio_info_from_caps(&info, caps);
    gst_caps_unref(caps);
    if (!parsed) {
      why = "the raw audio caps are incomplete";
      return false;
    }
    const bool floating = GST_AUDIO_INFO_IS_FLOAT(&info);
    // The width is the bits a sample occupies. The tag is what separates F32LE from S32LE, both 32
    // bits wide.
    stream = MakePcmAudioStream(
        sampleRate, channelCount,
        static_cast<uint16_t>(GST_AUDIO_INFO_WIDTH(&info)),
        floating ? kWaveFormatIeeeFloat : kWaveFormatPcm);
    setup.everyChunkKey = true;
  } else {
    // These values stand when a field is missing: AC-3 caps have neither and keep the AC-3 tag,
    // and MPEG-1 audio without a layer is taken as MP3.
    int version = 0, layer = 3;
    gst_structure_get_int(s, "mpegversion", &version);
    gst_structure_get_int(s, "layer", &layer);
    uint16_t tag = kWaveFormatAc3;
    if (name == "audio/mpeg" && version == 1) {
      tag = layer == 3 ? kWaveFormatMpegLayer3 : kWaveFormatMpeg;
    } else if (name == "audio/mpeg") {
      tag = kWaveFormatAac;
      extra = CodecData(s);
      // Raw AAC frames carry no header of their own, so a decoder could not learn their setup from
      // the stream.
      if (extra.empty()) {
        why = "AAC caps need codec_data (the AudioSpecificConfig)";
        return false;
      }
    }
    stream = MakeCompressedAudioStream(tag, sampleRate, channelCount, 1,
                                       CompressedByteRate(s, first));
    // Tells readers how many bytes follow the WAVEFORMATEX; 0 for MPEG-1 audio and AC-3, which add
    // none.
    stream.format.cbSize = static_cast<uint16_t>(extra.size());
  }
  setup.video = false;
  setup.twoCC = kAudioChunk;
  setup.header = stream.header;
  setup.format.clear();
  AppendRecord(setup.format, stream.format);
  setup.format.insert(setup.format.end(), extra.begin(), extra.end());
  // The tag and sample size are included, so going from S16LE to S24LE or F32LE counts as a change
  // although rate and channels stay the same.
  setup.identity = name + " " + std::to_string(rate) + " " +
                   std::to_string(channels) + " " +
                   std::to_string(stream.format.wFormatTag) + " " +
                   std::to_string(stream.format.wBitsPerSample);
  return true;
}

} // namespace

// Only the first structure is read, which is all that fixed caps have. After false the setup may
// be partly filled and is not to be used.
bool StreamFromCaps(const GstCaps *caps, GstBuffer *first, StreamSetup &setup,
                    std::string &why) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) {
    why = "the pad has no caps";
    return false;
  }
  const GstStructure *s = gst_caps_get_structure(caps, 0);
  const std::string name = gst_structure_get_name(s);
  // Clears what an earlier call left, such as everyChunkKey, which the compressed branches do not
  // set.
  setup = StreamSetup{};
  // True only for a match at position 0, a prefix test. Other names, image/jpeg included, go to
  // the video half.
  if (name.rfind("audio/", 0) == 0) {
    return AudioFromCaps(s, first, setup, why);
  }
  return VideoFromCaps(s, first, setup, why);
}

} // namespace sandrel::gst
