// Copies the rows of a raw video frame in the order and with the padding
// of an AVI chunk. GStreamer lays rows out top-down with strides of its
// own (or a producer's, through video meta); the frame map gives them.
#include "RawVideoRows.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cstring>

namespace sandrel::gst {

bool RawVideoChunk(const StreamSetup &setup, GstBuffer *buffer,
                   std::vector<uint8_t> &out) {
  GstVideoInfo info = setup.videoInfo;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    return false;
  }
  out.clear();
  const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
  if (setup.shape == ChunkShape::BottomUpRows) {
    const auto *plane =
        static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const size_t used = static_cast<size_t>(GST_VIDEO_FRAME_WIDTH(&frame)) *
                        GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0);
    out.assign(static_cast<size_t>(setup.rowBytes) * height, 0);
    for (int row = 0; row < height; ++row) {
      // The file's first row is the picture's bottom line.
      const uint8_t *source =
          plane + static_cast<ptrdiff_t>(height - 1 - row) * stride;
      std::memcpy(out.data() + static_cast<size_t>(row) * setup.rowBytes,
                  source, std::min<size_t>(used, setup.rowBytes));
    }
  } else {
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
      const auto *plane =
          static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
      const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
      const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p);
      const size_t used =
          static_cast<size_t>(GST_VIDEO_FRAME_COMP_WIDTH(&frame, p)) *
          GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, p);
      for (int row = 0; row < rows; ++row) {
        const uint8_t *source = plane + static_cast<ptrdiff_t>(row) * stride;
        out.insert(out.end(), source, source + used);
      }
    }
  }
  gst_video_frame_unmap(&frame);
  return true;
}

} // namespace sandrel::gst
