// Writes a one-frame AVI file through the installed library; the path is
// the first argument.
#include <Sandrel.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer OUTPUT.avi\n");
    return 2;
  }
  std::u16string path;
  for (const char *c = argv[1]; *c != '\0'; ++c) {
    path.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  }
  MainAVIHeader header{};
  header.dwMicroSecPerFrame = 40000;
  AVIStreamHeader video{};
  video.fccType = 0x73646976; // "vids"
  video.dwRate = 25;
  video.dwScale = 1;
  BITMAPINFOHEADER format{};
  format.biSize = sizeof format;
  format.biWidth = 4;
  format.biHeight = 4;
  format.biPlanes = 1;
  format.biBitCount = 24;
  std::vector<unsigned char> frame(4 * 4 * 3, 0x80);

  Sandrel writer;
  if (writer.Open(path.c_str(), &header) != 0 ||
      writer.AddStream(nullptr, &video, &format, sizeof format) != 0 ||
      writer.Write(0, frame.data(), static_cast<uint32_t>(frame.size()), 0x6364,
                   AVIIF_KEYFRAME) != 0 ||
      writer.Close(1, 0) != 0) {
    std::fprintf(stderr, "writing %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
