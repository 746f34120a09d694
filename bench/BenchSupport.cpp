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

namespace {

struct NullFile {
  uint64_t position = 0;
  uint64_t size = 0;
};

NullFile *AsNull(host::Handle file) {
  return reinterpret_cast<NullFile *>(file);
}

} // namespace

host::Handle NullFiles::CreateOutputFile(const host::PathChar *path, uint32_t,
                                         uint32_t, uint32_t, uint32_t) {
  if (path == nullptr) {
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<host::Handle>(new NullFile);
}

bool NullFiles::WriteBytes(host::Handle file, const void *data, uint32_t count,
                           uint32_t *transferred) {
  NullFile *open = AsNull(file);
  if (open == nullptr || (data == nullptr && count != 0)) {
    return false;
  }
  benchmark::DoNotOptimize(data);
  open->position += count;
  if (open->position > open->size) {
    open->size = open->position;
  }
  if (transferred != nullptr) {
    *transferred = count;
  }
  return true;
}

bool NullFiles::CloseFile(host::Handle file) {
  delete AsNull(file);
  return file != INVALID_HANDLE_VALUE;
}

int32_t NullFiles::SeekFile64(host::Handle file, const int64_t *distance,
                              uint64_t *newPosition, uint32_t origin) {
  NullFile *open = AsNull(file);
  if (open == nullptr ||
      (origin != host::kSeekFromStart && origin != host::kSeekFromCurrent)) {
    return -1;
  }
  const int64_t move = distance != nullptr ? *distance : 0;
  const int64_t base =
      origin == host::kSeekFromStart ? 0 : static_cast<int64_t>(open->position);
  if (base + move < 0) {
    return -1;
  }
  open->position = static_cast<uint64_t>(base + move);
  if (newPosition != nullptr) {
    *newPosition = open->position;
  }
  return 0;
}

int32_t NullFiles::QueryMaxFileSize(const host::PathChar *, uint64_t &size) {
  size = uint64_t{1} << 40;
  return 0;
}

int NullFiles::MultiByteToWide(uint32_t codePage, uint32_t flags,
                               const char *text, int bytes, host::WideChar *out,
                               int outUnits) {
  return host::PlatformFiles().MultiByteToWide(codePage, flags, text, bytes,
                                               out, outUnits);
}

int NullFiles::WideToMultiByte(uint32_t codePage, uint32_t flags,
                               const host::WideChar *text, int units, char *out,
                               int outBytes) {
  return host::PlatformFiles().WideToMultiByte(codePage, flags, text, units,
                                               out, outBytes);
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
