// The parameter sets of an H.264 or HEVC byte stream's first access unit,
// which the caps of a byte stream do not carry: they follow the
// BITMAPINFOHEADER in the stream's format block, as FFmpeg writes them.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <vector>

namespace sandrel::gst {

enum class Codec { H264, Hevc };

/// The VPS, SPS and PPS NAL units of buffer (an access unit in Annex B
/// form), each behind a four-byte start code, in their order; empty when
/// there are none or buffer is null.
std::vector<uint8_t> ParameterSets(GstBuffer *buffer, Codec codec);

} // namespace sandrel::gst
