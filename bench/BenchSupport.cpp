#include "BenchSupport.h"

#include <cstdlib>
#include <random>
#include <system_error>

namespace sandrel::bench {

std::vector<uint8_t> Payload(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::minstd_rand random(12345);
  for (uint8_t &byte : bytes) {
    byte = static_cast<uint8_t>(random());
  }
  return bytes;
}

RotatingWriter::RotatingWriter(benchmark::State &state, HostPath path,
                               bool interleaved)
    : state_(state), path_(std::move(path)), interleaved_(interleaved) {
  if (!OpenFresh()) {
    state_.SkipWithError("cannot open the output file");
  }
}

RotatingWriter::~RotatingWriter() {
  if (writer_ && writer_->Close(0, 0) != 0) {
    state_.SkipWithError("Close failed");
  }
}

bool RotatingWriter::OpenFresh() {
  writer_ = std::make_unique<Sandrel>();
  MainAVIHeader header{};
  header.dwMicroSecPerFrame = 40000;
  header.dwFlags = interleaved_ ? AVIF_ISINTERLEAVED : 0;
  header.dwWidth = 1920;
  header.dwHeight = 1080;

  AVIStreamHeader video{};
  video.fccType = 0x73646976; // "vids"
  video.dwScale = 1;
  video.dwRate = 25;
  BITMAPINFOHEADER bitmap{};
  bitmap.biSize = sizeof bitmap;
  bitmap.biWidth = 1920;
  bitmap.biHeight = 1080;
  bitmap.biPlanes = 1;
  bitmap.biBitCount = 24;

  AVIStreamHeader audio{};
  audio.fccType = 0x73647561; // "auds"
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

  bytes_ = 0;
  chunks_ = 0;
  return writer_->Open(path_.c_str(), &header) == 0 &&
         writer_->AddStream(nullptr, &video, &bitmap, sizeof bitmap) == 0 &&
         writer_->AddStream(nullptr, &audio, &wave, sizeof wave) == 0;
}

bool RotatingWriter::Write(int32_t stream, const void *data, uint32_t size,
                           uint16_t twoCC, uint32_t flags) {
  if (writer_->Write(stream, data, size, twoCC, flags) != 0) {
    state_.SkipWithError("Write failed");
    return false;
  }
  bytes_ += size;
  ++chunks_;
  return true;
}

void RotatingWriter::Rotate() {
  if (bytes_ < kRotateBytes && chunks_ < kRotateChunks) {
    return;
  }
  state_.PauseTiming();
  const bool closed = writer_->Close(0, 0) == 0;
  writer_.reset();
  if (!closed || !OpenFresh()) {
    state_.SkipWithError("cannot start a fresh output file");
  }
  state_.ResumeTiming();
}

} // namespace sandrel::bench
