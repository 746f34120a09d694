// Writes a short AVI file through the Sandrel DLL: one video stream of a
// few uncompressed 24-bit frames and one marker.
//
//   sandrel_windows_host <output.avi> [frames]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <Sandrel.h>

namespace {

constexpr int kWidth = 32;
constexpr int kHeight = 24;
constexpr DWORD kFrameBytes = kWidth * kHeight * 3; // rows of 96 bytes
constexpr DWORD kFramesPerSecond = 25;

std::wstring Widen(const char *text) {
  const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) {
    return std::wstring();
  }
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), units);
  wide.resize(static_cast<size_t>(units - 1));
  return wide;
}

// A frame of bottom-up BGR rows: a gradient that moves with the frame.
void PaintFrame(std::vector<BYTE> &frame, int number) {
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      BYTE *pixel = &frame[static_cast<size_t>((y * kWidth + x) * 3)];
      pixel[0] = static_cast<BYTE>(x * 8);
      pixel[1] = static_cast<BYTE>(y * 10);
      pixel[2] = static_cast<BYTE>(number * 40);
    }
  }
}

int Fail(const char *step, long result) {
  std::fprintf(stderr, "sandrel_windows_host: %s failed (0x%08lX)\n", step,
               static_cast<unsigned long>(result));
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: sandrel_windows_host <output.avi> [frames]\n");
    return 2;
  }
  const std::wstring path = Widen(argv[1]);
  const DWORD frames = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 5;
  if (path.empty() || frames == 0 || frames > 1000) {
    std::fprintf(stderr, "sandrel_windows_host: bad arguments\n");
    return 2;
  }

  MainAVIHeader main = {};
  main.dwMicroSecPerFrame = 1000000 / kFramesPerSecond;
  main.dwMaxBytesPerSec = kFrameBytes * kFramesPerSecond;
  main.dwFlags = AVIF_HASINDEX;
  main.dwTotalFrames = frames;
  main.dwSuggestedBufferSize = kFrameBytes;
  main.dwWidth = kWidth;
  main.dwHeight = kHeight;

  AVIStreamHeader stream = {};
  stream.fccType = streamtypeVIDEO;
  stream.fccHandler = mmioFOURCC('D', 'I', 'B', ' ');
  stream.dwScale = 1;
  stream.dwRate = kFramesPerSecond;
  stream.dwLength = frames;
  stream.dwSuggestedBufferSize = kFrameBytes;
  stream.dwQuality = static_cast<DWORD>(-1);
  stream.rcFrame.right = kWidth;
  stream.rcFrame.bottom = kHeight;

  BITMAPINFOHEADER format = {};
  format.biSize = sizeof format;
  format.biWidth = kWidth;
  format.biHeight = kHeight;
  format.biPlanes = 1;
  format.biBitCount = 24;
  format.biCompression = BI_RGB;
  format.biSizeImage = kFrameBytes;

  Sandrel writer;
  long result = writer.Open(path.c_str(), &main);
  if (result != AVIERR_OK) {
    return Fail("Open", result);
  }
  int stream0 = -1;
  result = writer.AddStream(&stream0, &stream, &format, sizeof format);
  if (result != AVIERR_OK) {
    return Fail("AddStream", result);
  }
  writer.AddMarker(0, 0, "Start", "written by sandrel_windows_host", nullptr,
                   nullptr);

  std::vector<BYTE> frame(kFrameBytes);
  const WORD uncompressed = aviTWOCC('d', 'b');
  for (DWORD i = 0; i < frames; ++i) {
    PaintFrame(frame, static_cast<int>(i));
    result = writer.Write(stream0, frame.data(), kFrameBytes, uncompressed,
                          AVIIF_KEYFRAME);
    if (result != AVIERR_OK) {
      return Fail("Write", result);
    }
  }
  result = writer.Close(frames, 0);
  if (result != AVIERR_OK) {
    return Fail("Close", result);
  }
  std::printf("sandrel_windows_host: wrote %lu frames of %dx%d\n",
              static_cast<unsigned long>(frames), kWidth, kHeight);
  return 0;
}
