// The reader on a file of 5 GiB written by the library (three RIFF
// segments, 2 MiB video frames and audio chunks): reading the headers and
// indexes as `sandrel inspect` does, and checking the whole structure as
// `sandrel check` does. A program to run by hand; it asserts nothing about
// speed. The "reads" counter is the number of reads made on the file per
// run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "Sandrel.h"
#include "avi/AviStructure.h"
#include "avi/ByteSource.h"
#include "support/TestFiles.h"

namespace {

using sandrel::test::Fcc;

constexpr uint32_t kFrames = 2560;
constexpr uint32_t kFrameBytes = 2u << 20;
constexpr uint32_t kAudioBytes = 7680; // 1/25 s of 48 kHz stereo 16-bit

uint16_t TwoCC(const char (&text)[3]) {
  return static_cast<uint16_t>(static_cast<uint8_t>(text[0]) |
                               static_cast<uint8_t>(text[1]) << 8);
}

/// Writes the file once for the whole run; empty path on failure.
const std::filesystem::path &BigFile() {
  static sandrel::test::TempDir dir;
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = dir / "big.avi";
    MainAVIHeader main{};
    main.dwMicroSecPerFrame = 40000;
    main.dwTotalFrames = kFrames;
    Sandrel writer;
    if (writer.Open(sandrel::test::ToHostPath(file).c_str(), &main) != 0)
      return std::filesystem::path();
    AVIStreamHeader video{};
    video.fccType = Fcc("vids");
    video.dwScale = 1;
    video.dwRate = 25;
    BITMAPINFOHEADER bitmap{};
    bitmap.biSize = sizeof bitmap;
    bitmap.biWidth = 1024;
    bitmap.biHeight = 683;
    bitmap.biPlanes = 1;
    bitmap.biBitCount = 24;
    AVIStreamHeader audio{};
    audio.fccType = Fcc("auds");
    audio.dwScale = 4;
    audio.dwRate = 192000;
    audio.dwSampleSize = 4;
    WAVEFORMATEX wave{};
    wave.wFormatTag = 1;
    wave.nChannels = 2;
    wave.nSamplesPerSec = 48000;
    wave.nAvgBytesPerSec = 192000;
    wave.nBlockAlign = 4;
    wave.wBitsPerSample = 16;
    int32_t v = -1, a = -1;
    if (writer.AddStream(&v, &video, &bitmap, sizeof bitmap) != 0 ||
        writer.AddStream(&a, &audio, &wave, sizeof wave) != 0)
      return std::filesystem::path();
    const std::vector<uint8_t> frame(kFrameBytes, 0);
    for (uint32_t n = 0; n < kFrames; ++n) {
      if (writer.Write(v, frame.data(), kFrameBytes, TwoCC("dc"),
                       AVIIF_KEYFRAME) != 0 ||
          writer.Write(a, frame.data(), kAudioBytes, TwoCC("wb"),
                       AVIIF_KEYFRAME) != 0)
        return std::filesystem::path();
    }
    if (writer.Close(kFrames, kFrames * kAudioBytes / 4) != 0)
      return std::filesystem::path();
    return file;
  }();
  return path;
}

void Read(benchmark::State &state, bool dataChunks) {
  const std::filesystem::path &path = BigFile();
  if (path.empty()) {
    state.SkipWithError("could not write the file");
    return;
  }
  uint64_t reads = 0;
  for (auto _ : state) {
    sandrel::avi::FileSource file(path);
    const sandrel::avi::AviReport report =
        sandrel::avi::ReadAvi(file, {.dataChunks = dataChunks});
    if (!report.errors.empty() || report.segments.size() < 3) {
      state.SkipWithError(report.ErrorText().c_str());
      return;
    }
    benchmark::DoNotOptimize(report.streams.data());
    reads = file.ReadCalls();
  }
  state.counters["reads"] = static_cast<double>(reads);
  state.counters["GiB"] =
      static_cast<double>(std::filesystem::file_size(path)) / (1u << 30);
}

void BM_InspectHeaders(benchmark::State &state) {
  Read(state, false);
}
void BM_CheckWholeFile(benchmark::State &state) {
  Read(state, true);
}

BENCHMARK(BM_InspectHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckWholeFile)->Unit(benchmark::kMillisecond);

} // namespace
