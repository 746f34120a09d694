/*
 * Produces the repeatable test bytes and the rotating two-stream AVI writer that the benchmarks
 * share. The constructor opens the first file through OpenFresh; a caller then alternates Write,
 * which adds to the byte and chunk counts, with Rotate, which compares them with the limits and
 * replaces the writer. Failures are reported on the shared benchmark state, not thrown.
 */
#include "BenchSupport.h"
#include "SandrelStreams.h"

#include <cstdlib>
#include <random>
#include <system_error>

namespace sandrel::bench {

std::vector<uint8_t> Payload(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The fixed seed gives the same bytes on every run, so results stay comparable.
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

  const sandrel::VideoStream video =
      sandrel::MakeVideoStream(sandrel::MakeFourCC("MJPG"), 1920, 1080, 24,
                               {25, 1});
  const sandrel::AudioStream audio = sandrel::MakePcmAudioStream(48000, 2, 16);

  bytes_ = 0;
  chunks_ = 0;
  return writer_->Open(path_.c_str(), &header) == 0 &&
         writer_->AddStream(nullptr, &video.header, &video.format,
                            sizeof video.format) == 0 &&
         writer_->AddStream(nullptr, &audio.header, &audio.format,
                            sizeof audio.format) == 0;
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
  // Either limit is enough: 512-byte chunks reach 65536 chunks at 32 MiB, 4 MiB chunks reach 256
  // MiB after 64.
  if (bytes_ < kRotateBytes && chunks_ < kRotateChunks) {
    return;
  }
  state_.PauseTiming();
  const bool closed = writer_->Close(0, 0) == 0;
  writer_.reset();
  // After a failed Close no new file is opened and writer_ stays null, which the destructor checks
  // for.
  if (!closed || !OpenFresh()) {
    state_.SkipWithError("cannot start a fresh output file");
  }
  state_.ResumeTiming();
}

} // namespace sandrel::bench
