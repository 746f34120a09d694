// Writes an AVI file of many small chunks for the memory benchmark of
// `sandrel check` (bench/check_memory.sh): a video stream of CHUNKS frames
// of BYTES bytes each (default 4), all key frames, at 25 fps. Past 2 GB the
// file goes on in OpenDML segments.
//
//   sandrel_many_chunks FILE CHUNKS [BYTES]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Sandrel.h"

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: sandrel_many_chunks FILE CHUNKS [BYTES]\n");
    return 2;
  }
  const unsigned long chunks = std::strtoul(argv[2], nullptr, 10);
  const unsigned long bytes =
      argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 4;
  MainAVIHeader main{};
  main.dwMicroSecPerFrame = 40000;
  main.dwTotalFrames = static_cast<uint32_t>(chunks);
  AVIStreamHeader video{};
  std::memcpy(&video.fccType, "vids", 4);
  std::memcpy(&video.fccHandler, "DIB ", 4);
  video.dwRate = 25;
  video.dwScale = 1;
  BITMAPINFOHEADER bitmap{};
  bitmap.biSize = sizeof bitmap;
  bitmap.biWidth = 1;
  bitmap.biHeight = 1;
  bitmap.biPlanes = 1;
  bitmap.biBitCount = 24;
  bitmap.biSizeImage = static_cast<uint32_t>(bytes);
  Sandrel writer;
  if (writer.Open(argv[1], &main) != 0 ||
      writer.AddStream(nullptr, &video, &bitmap, sizeof bitmap) != 0) {
    std::fprintf(stderr, "sandrel_many_chunks: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> frame(bytes, 7);
  const auto db = static_cast<uint16_t>('d' | 'b' << 8);
  for (unsigned long n = 0; n < chunks; ++n) {
    if (writer.Write(0, frame.data(), static_cast<uint32_t>(frame.size()), db,
                     AVIIF_KEYFRAME) != 0) {
      std::fprintf(stderr, "sandrel_many_chunks: write %lu failed\n", n);
      return 1;
    }
  }
  if (writer.Close(static_cast<uint32_t>(chunks), 0) != 0) {
    std::fprintf(stderr, "sandrel_many_chunks: Close failed\n");
    return 1;
  }
  return 0;
}
