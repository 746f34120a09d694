// Whether a frame of compressed video decodes on its own, told from the
// first bytes of its data: H.264 and HEVC access units (start codes or
// length-prefixed NAL units), MPEG-4 visual VOPs and MPEG-1/2 pictures.
// The readers look only at the bytes they are given, never past them.
#pragma once

#include <cstdint>
#include <span>

namespace sandrel::repair {

enum class FrameKind {
  Key,    ///< the frame's first picture is coded on its own
  NotKey, ///< it refers to other frames, or the data holds no picture
  Unknown ///< the data does not parse, or the bytes given end too soon
};

/// The first bytes of a frame's data, and the size of the whole frame.
struct FrameStart {
  std::span<const uint8_t> bytes;
  uint64_t size = 0;
  bool Whole() const { return bytes.size() >= size; }
};

/// H.264: a key frame when the access unit's first slice is that of an IDR
/// picture, or a recovery point SEI comes before it (as encoders mark the I
/// picture that starts an open GOP, and the end of an intra refresh, to be
/// decoded from). nalLengthSize 1 to 4: each NAL unit follows its big-endian
/// length of that many bytes; 0: NAL units follow start codes.
FrameKind H264Frame(const FrameStart &frame, unsigned nalLengthSize);

/// HEVC: a key frame when the access unit's first slice (of the base
/// layer) is that of an IRAP picture (IDR, CRA or BLA).
FrameKind HevcFrame(const FrameStart &frame, unsigned nalLengthSize);

/// MPEG-4 visual: a key frame when its first VOP is intra coded; a frame
/// without a VOP, or whose VOP is not coded (the placeholder of a packed
/// stream), is none.
FrameKind Mpeg4Frame(const FrameStart &frame);

/// MPEG-1 and MPEG-2 video: a key frame when its first picture is an I (or
/// an MPEG-1 D) picture.
FrameKind MpegVideoFrame(const FrameStart &frame);

} // namespace sandrel::repair
