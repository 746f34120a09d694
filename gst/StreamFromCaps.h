// From a pad's caps (and its first buffer, which holds what the caps of a
// byte stream leave out) to the AVI stream the writer declares: its header,
// its format block and how its buffers become chunks.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SandrelAviRecords.h"

namespace sandrel::gst {

/// How a pad's buffers become chunks.
enum class ChunkShape {
  AsIs,          // the buffer's bytes, one chunk per buffer
  BottomUpRows,  // raw RGB: rows reversed and padded to four bytes
  PackedPlanes,  // raw YUV: the planes' rows without stride padding
};

struct StreamSetup {
  bool video = false;
  AVIStreamHeader header{};
  std::vector<uint8_t> format; // BITMAPINFOHEADER or WAVEFORMATEX, and extra
  uint16_t twoCC = 0;          // "dc", "db" or "wb"
  ChunkShape shape = ChunkShape::AsIs;
  GstVideoInfo videoInfo{};    // raw video: the layout of the buffers
  uint32_t rowBytes = 0;       // BottomUpRows: a padded row on disk
  bool everyChunkKey = false;  // raw video and PCM
  // Video: frames a second as rate / scale.
  uint32_t rate = 0;
  uint32_t scale = 1;
  // What the caps describe, to tell a caps change that the file cannot
  // follow.
  std::string identity;
};

/// The caps the pads accept (the pad templates).
extern const char *const kVideoCaps;
extern const char *const kAudioCaps;

/// The stream for caps; first is the pad's first buffer (may be null).
/// False with the reason in why when the caps cannot be written.
bool StreamFromCaps(const GstCaps *caps, GstBuffer *first, StreamSetup &setup,
                    std::string &why);

} // namespace sandrel::gst
