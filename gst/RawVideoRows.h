// Raw video frames as AVI lays them out: RGB rows bottom-up, each padded
// to four bytes (a positive biHeight, which every reader takes); YUV
// planes top-down with their rows packed (no stride padding).
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <vector>

#include "StreamFromCaps.h"

namespace sandrel::gst {

/// The chunk of a raw frame into out. False when the buffer does not hold
/// a frame of the setup's layout.
bool RawVideoChunk(const StreamSetup &setup, GstBuffer *buffer,
                   std::vector<uint8_t> &out);

} // namespace sandrel::gst
