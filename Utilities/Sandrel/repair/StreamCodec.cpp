#include "StreamCodec.h"

#include <algorithm>
#include <array>
#include <span>

#include "../riff/FourCC.h"
#include "LittleEndian.h"

namespace sandrel::repair {
namespace {

using riff::FourCC;

constexpr size_t kBitmapInfoSize = 40;
constexpr uint32_t kRgb = 0;       // BI_RGB
constexpr uint32_t kBitfields = 3; // BI_BITFIELDS

// Compression codes in upper case, as hosts write them in AVI files (the
// case they use varies).
constexpr std::array kH264{FourCC("H264"), FourCC("X264"), FourCC("AVC1"),
                           FourCC("DAVC"), FourCC("SMV2"), FourCC("VSSH"),
                           FourCC("Q264"), FourCC("V264"), FourCC("GAVC"),
                           FourCC("UMSV"), FourCC("TSHD"), FourCC("INMC")};
constexpr std::array kHevc{FourCC("HEVC"), FourCC("H265"), FourCC("X265"),
                           FourCC("HVC1"), FourCC("HEV1")};
constexpr std::array kMpeg4{
    FourCC("XVID"), FourCC("DIVX"), FourCC("DX50"), FourCC("FMP4"),
    FourCC("MP4V"), FourCC("MP4S"), FourCC("M4S2"), FourCC("3IV2"),
    FourCC("3IVX"), FourCC("DM4V"), FourCC("DMK2"), FourCC("DIGI"),
    FourCC("BLZ0"), FourCC("RMP4"), FourCC("SMP4"), FourCC("UMP4"),
    FourCC("WV1F"), FourCC("SEDG"), FourCC("EPHV"), FourCC("HDX4"),
    FourCC("XVIX"), FourCC("GEOX"), FourCC("M4CC"), FourCC("SN40")};
constexpr std::array kMpegVideo{
    FourCC("MPG1"), FourCC("MPG2"), FourCC("MPEG"), FourCC("PIM1"),
    FourCC("PIM2"), FourCC("MPGV"), FourCC("MMES"), FourCC("LMP2"),
    FourCC("EM2V"), FourCC("M701"), FourCC("M702"), FourCC("M703"),
    FourCC("M704"), FourCC("M705"), FourCC("SLIF"), FourCC("HDV1"),
    FourCC("HDV2"), FourCC("HDV3"), FourCC("HDV5"), FourCC("HDV6"),
    FourCC("HDV7"), FourCC("HDV8"), FourCC("HDV9"), FourCC("XMPG"),
    FourCC("MX3P"), FourCC("MX4P"), FourCC("MX5P"), FourCC("MX3N"),
    FourCC("MX4N"), FourCC("MX5N"), 0x10000001u,    0x10000002u};
// Video whose every frame is coded on its own: uncompressed and packed
// YUV, Motion JPEG and JPEG 2000, DV, DNxHD, ProRes and the lossless
// intra codecs.
constexpr std::array kIntraVideo{
    FourCC("DIB "), FourCC("RAW "), FourCC("RGB "), FourCC("RGBA"),
    FourCC("YUY2"), FourCC("YUYV"), FourCC("UYVY"), FourCC("YVYU"),
    FourCC("YV12"), FourCC("I420"), FourCC("IYUV"), FourCC("NV12"),
    FourCC("NV21"), FourCC("Y800"), FourCC("Y8  "), FourCC("GREY"),
    FourCC("Y41P"), FourCC("YV16"), FourCC("Y42B"), FourCC("V210"),
    FourCC("2VUY"), FourCC("HDYC"), FourCC("V308"), FourCC("V408"),
    FourCC("V410"), FourCC("R210"), FourCC("R10K"), FourCC("B48R"),
    FourCC("MJPG"), FourCC("AVRN"), FourCC("DMB1"), FourCC("JPEG"),
    FourCC("LJPG"), FourCC("JPGL"), FourCC("AVDJ"), FourCC("MJ2C"),
    FourCC("MJP2"), FourCC("DVSD"), FourCC("DVHD"), FourCC("DVSL"),
    FourCC("DV25"), FourCC("DV50"), FourCC("DVH1"), FourCC("CDVC"),
    FourCC("CDVH"), FourCC("DVCP"), FourCC("DVPP"), FourCC("AVDN"),
    FourCC("APCN"), FourCC("APCH"), FourCC("APCS"), FourCC("APCO"),
    FourCC("AP4H"), FourCC("HFYU"), FourCC("FFVH"), FourCC("LAGS"),
    FourCC("ULRG"), FourCC("ULRA"), FourCC("ULY0"), FourCC("ULY2"),
    FourCC("ULY4"), FourCC("ULH0"), FourCC("ULH2"), FourCC("ULH4"),
    FourCC("UQY2"), FourCC("MAGY"), FourCC("M8RG"), FourCC("M8RA"),
    FourCC("M8Y0"), FourCC("M8Y2"), FourCC("M8Y4"), FourCC("M8YA"),
    FourCC("CLLC")};

uint32_t UpperCase(uint32_t fourcc) {
  uint32_t upper = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t c = (fourcc >> (8 * i)) & 0xFF;
    if (c >= 'a' && c <= 'z') {
      c -= 'a' - 'A';
    }
    upper |= c << (8 * i);
  }
  return upper;
}

template <size_t N>
bool Holds(const std::array<uint32_t, N> &codes, uint32_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The family of a compression code, Unknown when it is none of the above.
CodecFamily FamilyOf(uint32_t code) {
  if (code == kRgb || code == kBitfields) {
    return CodecFamily::Intra;
  }
  code = UpperCase(code);
  if (Holds(kH264, code)) {
    return CodecFamily::H264;
  }
  if (Holds(kHevc, code)) {
    return CodecFamily::Hevc;
  }
  if (Holds(kMpeg4, code)) {
    return CodecFamily::Mpeg4;
  }
  if (Holds(kMpegVideo, code)) {
    return CodecFamily::MpegVideo;
  }
  return Holds(kIntraVideo, code) ? CodecFamily::Intra : CodecFamily::Unknown;
}

// The NAL length size an avcC or hvcC record gives (configurationVersion
// 1 first; lengthSizeMinusOne in the low two bits of byte 4 or byte 21),
// or nothing for any other configuration (start codes, or none at all).
unsigned LengthSizeOf(CodecFamily family, std::span<const uint8_t> extra,
                      uint32_t code) {
  const size_t at = family == CodecFamily::H264 ? 4 : 21;
  if (!extra.empty() && extra[0] == 1 && extra.size() > at) {
    return (extra[at] & 3u) + 1;
  }
  const bool startCodes =
      extra.size() >= 3 && extra[0] == 0 && extra[1] == 0 &&
      (extra[2] == 1 || (extra.size() >= 4 && extra[2] == 0 && extra[3] == 1));
  const uint32_t upper = UpperCase(code);
  const bool isoName = upper == FourCC("AVC1") || upper == FourCC("HVC1") ||
                       upper == FourCC("HEV1");
  return !startCodes && isoName ? 4 : 0;
}

} // namespace

StreamCodec CodecOf(const ProvisionalStream &stream) {
  const uint32_t type = stream.Type();
  if (type == FourCC("auds") || type == FourCC("iavs")) {
    return {CodecFamily::Intra, 0}; // audio, and interleaved DV
  }
  if (type != FourCC("vids")) {
    return {};
  }
  const uint32_t handler = Get32(stream.strh + 4);
  uint32_t code = handler;
  CodecFamily family = CodecFamily::Unknown;
  if (stream.format.size() >= kBitmapInfoSize) {
    code = Get32(stream.format.data() + 16);
    family = FamilyOf(code);
  }
  if (family == CodecFamily::Unknown && handler != 0) {
    code = handler;
    family = FamilyOf(handler);
  }
  StreamCodec codec{family, 0};
  if (family == CodecFamily::H264 || family == CodecFamily::Hevc) {
    std::span<const uint8_t> extra;
    if (stream.format.size() > kBitmapInfoSize) {
      extra = std::span<const uint8_t>(stream.format).subspan(kBitmapInfoSize);
    }
    codec.nalLengthSize = LengthSizeOf(family, extra, code);
  }
  return codec;
}

} // namespace sandrel::repair
