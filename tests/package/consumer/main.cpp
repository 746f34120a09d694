// Writes a one-frame AVI file through the installed library; the path is
// the first argument. Built as C++17 with the installed headers only.
#include <Sandrel.h>
#include <SandrelStreams.h>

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
  const sandrel::FrameRate rate{25, 1};
  const MainAVIHeader header = sandrel::MakeMainHeader(1, rate);
  const sandrel::VideoStream video =
      sandrel::MakeVideoStream(sandrel::kBiRgb, 4, 4, 24, rate);
  std::vector<unsigned char> frame(video.format.biSizeImage, 0x80);

  Sandrel writer;
  if (writer.Open(path.c_str(), &header) != 0 ||
      writer.AddStream(nullptr, &video.header, &video.format,
                       sizeof video.format) != 0 ||
      writer.Write(0, frame.data(), static_cast<uint32_t>(frame.size()),
                   sandrel::kUncompressedVideoChunk, sandrel::kKeyFrame) != 0 ||
      writer.Close(1, 0) != 0) {
    std::fprintf(stderr, "writing %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
