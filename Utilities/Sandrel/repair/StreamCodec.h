// How the key frames of a stream are told from its data, chosen by the
// stream's format: its type, the compression of its BITMAPINFOHEADER (or
// else the handler in 'strh') and the decoder configuration behind the
// BITMAPINFOHEADER in 'strf'.
#pragma once

#include <cstdint>

#include "FileModel.h"

namespace sandrel::repair {

enum class CodecFamily {
  Unknown,   ///< not recognised: every frame is taken as a key frame
  Intra,     ///< audio, uncompressed and intra-only video: every frame
  H264,      ///< key frame when its access unit holds an IDR picture
  Hevc,      ///< key frame when its access unit holds an IRAP picture
  Mpeg4,     ///< key frame when its VOP is intra coded
  MpegVideo, ///< MPEG-1/2: key frame when its picture is intra coded
};

struct StreamCodec {
  CodecFamily family = CodecFamily::Unknown;
  /// H.264 and HEVC: bytes of each NAL unit's length (from avcC or hvcC,
  /// 4 for 'avc1'/'hvc1'/'hev1' without one); 0: start codes.
  unsigned nalLengthSize = 0;
};

StreamCodec CodecOf(const ProvisionalStream &stream);

} // namespace sandrel::repair
