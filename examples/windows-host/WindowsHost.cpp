// Writes a short AVI file through the Sandrel DLL: one video stream of a
// few uncompressed 24-bit frames and one marker.
//
//   sandrel_windows_host <output.avi> [frames]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <Sandrel.h>
#include <SandrelStreams.h>

namespace {

// Takes an output path and an optional frame count, then makes one pass through the writer: Open,
// AddStream, AddMarker, a Write per frame and Close. The constants here fix the picture's size and
// rate for both the headers and the painting. Bad arguments exit with 2; a failed Open, AddStream,
// Write or Close is reported with its result code and exits with 1.
constexpr int kWidth = 32;
constexpr int kHeight = 24;
constexpr DWORD kFramesPerSecond = 25;

std::wstring Widen(const char *text) {
  // Length -1 makes the count include the terminator: "a.avi" gives 6 units, and the last resize
  // cuts the string to 5. An empty result means that the conversion failed or the text was empty.
  const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) {
    return std::wstring();
  }
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), units);
  wide.resize(static_cast<size_t>(units - 1));
  return wide;
}

// A frame of bottom-up BGR rows (the first row is the picture's bottom
// line), each padded to four bytes: a gradient that moves with the frame.
void PaintFrame(std::vector<BYTE> &frame, int number) {
  const size_t stride = sandrel::RowBytes(kWidth, 24);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      BYTE *pixel =
          &frame[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
      pixel[0] = static_cast<BYTE>(x * 8);
      pixel[1] = static_cast<BYTE>(y * 10);
      // Blue and green stay within a byte (at most 248 and 230), but red wraps: frame 7 gives 280,
      // stored as 24. The colours repeat every 32 frames.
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
  // Text without a leading number gives 0, which the check below refuses.
  const DWORD frames = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 5;
  if (path.empty() || frames == 0 || frames > 1000) {
    std::fprintf(stderr, "sandrel_windows_host: bad arguments\n");
    return 2;
  }

  const sandrel::FrameRate rate = {kFramesPerSecond, 1};
  const MainAVIHeader main = sandrel::MakeMainHeader(frames, rate);
  const sandrel::VideoStream video =
      sandrel::MakeVideoStream(sandrel::kBiRgb, kWidth, kHeight, 24, rate);
  // Sizes both the buffer and each Write; PaintFrame fills 24 rows of 96 bytes, 2304 in all.
  const DWORD frameBytes = video.format.biSizeImage;

  Sandrel writer;
  long result = writer.Open(path.c_str(), &main);
  if (result != AVIERR_OK) {
    return Fail("Open", result);
  }
  int stream0 = -1;
  result = writer.AddStream(&stream0, &video.header, &video.format,
                            sizeof video.format);
  if (result != AVIERR_OK) {
    return Fail("AddStream", result);
  }
  writer.AddMarker(0, 0, "Start", "written by sandrel_windows_host", nullptr,
                   nullptr);

  std::vector<BYTE> frame(frameBytes);
  for (DWORD i = 0; i < frames; ++i) {
    PaintFrame(frame, static_cast<int>(i));
    result = writer.Write(stream0, frame.data(), frameBytes,
                          sandrel::kUncompressedVideoChunk, sandrel::kKeyFrame);
    if (result != AVIERR_OK) {
      return Fail("Write", result);
    }
  }
  // The first length is stream 0's frame count; the second is 0 as there is no other stream.
  result = writer.Close(frames, 0);
  if (result != AVIERR_OK) {
    return Fail("Close", result);
  }
  std::printf("sandrel_windows_host: wrote %lu frames of %dx%d\n",
              static_cast<unsigned long>(frames), kWidth, kHeight);
  return 0;
}
