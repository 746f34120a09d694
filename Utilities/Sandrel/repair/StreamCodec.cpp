#include "StreamCodec.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "../format/ChunkIds.h"
#include "../format/StreamHeader.h"
#include "LittleEndian.h"

namespace sandrel::repair {
namespace {

using format::FourCC;
using namespace std::string_view_literals;

constexpr size_t kBitmapInfoSize = 40;
constexpr uint32_t kRgb = 0;       // BI_RGB
constexpr uint32_t kBitfields = 3; // BI_BITFIELDS

// The compression codes of each family, in upper case as hosts write them
// in AVI files (the case they use varies), four bytes a code. Video whose
// every frame is coded on its own is uncompressed and packed YUV, Motion
// JPEG and JPEG 2000, DV, DNxHD, ProRes and the lossless intra codecs.
// MPEG video ends with the numeric codes 0x10000001 and 0x10000002.
struct FamilyCodes {
  CodecFamily family;
  std::string_view codes;
};
constexpr FamilyCodes kFamilyCodes[] = {
    {CodecFamily::H264, "H264X264AVC1DAVCSMV2VSSHQ264V264GAVCUMSVTSHDINMC"},
    {CodecFamily::Hevc, "HEVCH265X265HVC1HEV1"},
    {CodecFamily::Mpeg4, "XVIDDIVXDX50FMP4MP4VMP4SM4S23IV23IVXDM4VDMK2DIGI"
                         "BLZ0RMP4SMP4UMP4WV1FSEDGEPHVHDX4XVIXGEOXM4CCSN40"},
    {CodecFamily::MpegVideo,
     "MPG1MPG2MPEGPIM1PIM2MPGVMMESLMP2EM2VM701M702M703M704M705SLIFHDV1"
     "HDV2HDV3HDV5HDV6HDV7HDV8HDV9XMPGMX3PMX4PMX5PMX3NMX4NMX5N"
     "\x01\x00\x00\x10\x02\x00\x00\x10"sv},
    {CodecFamily::Intra,
     "DIB RAW RGB RGBAYUY2YUYVUYVYYVYUYV12I420IYUVNV12NV21Y800Y8  GREY"
     "Y41PYV16Y42BV2102VUYHDYCV308V408V410R210R10KB48RMJPGAVRNDMB1JPEG"
     "LJPGJPGLAVDJMJ2CMJP2DVSDDVHDDVSLDV25DV50DVH1CDVCCDVHDVCPDVPPAVDN"
     "APCNAPCHAPCSAPCOAP4HHFYUFFVHLAGSULRGULRAULY0ULY2ULY4ULH0ULH2ULH4"
     "UQY2MAGYM8RGM8RAM8Y0M8Y2M8Y4M8YACLLC"},
};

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

bool Holds(std::string_view codes, uint32_t code) {
  for (size_t at = 0; at + 4 <= codes.size(); at += 4) {
    if (Get32(reinterpret_cast<const uint8_t *>(codes.data() + at)) == code) {
      return true;
    }
  }
  return false;
}

// The family of a compression code, Unknown when it is none of the above.
CodecFamily FamilyOf(uint32_t code) {
  if (code == kRgb || code == kBitfields) {
    return CodecFamily::Intra;
  }
  code = UpperCase(code);
  for (const FamilyCodes &family : kFamilyCodes) {
    if (Holds(family.codes, code)) {
      return family.family;
    }
  }
  return CodecFamily::Unknown;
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
  if (type == format::kAudioStream || type == FourCC("iavs")) {
    return {CodecFamily::Intra, 0}; // audio, and interleaved DV
  }
  if (type != format::kVideoStream) {
    return {};
  }
  const uint32_t handler = Get32(stream.strh + format::kStreamHandlerOffset);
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
