// The library: Sandrel::Write of every chunk, then Close.
#include <cstdlib>
#include <memory>
#include <string>

#include "Sandrel.h"
#include "SandrelStreams.h"
#include "Workload.h"

namespace sandrel::bench {
namespace {

std::basic_string<SandrelPathChar> HostPath(const std::string &path) {
  // The benchmark's paths are ASCII; wider characters are not needed.
  return {path.begin(), path.end()};
}

// Runs the steps in order and returns the first nonzero result; later steps are then skipped. The
// audio stream is added only for VideoAudio, as the second stream, which matches the 0 and 1 that
// StreamOf hands out.
int32_t Setup(Sandrel &writer, const Workload &work) {
  MainAVIHeader header{};
  header.dwMicroSecPerFrame = 1000000 / kFramesPerSecond;
  header.dwWidth = kWidth;
  header.dwHeight = kHeight;
  // No frame count up front: room for the super-index entries of two
  // segments (4 GB), a header region of a few kilobytes.
  header.dwTotalFrames = 0;

  const sandrel::VideoStream video = sandrel::MakeVideoStream(
      sandrel::MakeFourCC("MJPG"), kWidth, kHeight, 24, {kFramesPerSecond, 1});
  const sandrel::AudioStream audio =
      sandrel::MakePcmAudioStream(kSampleRate, 2, 16);
  static_assert(kBlockAlign == 2 * 16 / 8, "16-bit stereo blocks");

  int32_t result = 0;
  if (const char *behind = std::getenv(kWriteBehindVariable)) {
    SandrelOptions options{};
    options.structSize = sizeof options;
    // The variable holds MiB, the option bytes: "64" becomes 67108864.
    options.writeBehindBytes = std::strtoull(behind, nullptr, 10) << 20;
    result = writer.SetOptions(&options);
  }
  const auto path = HostPath(work.path);
  if (result == 0) {
    result = writer.Open(path.c_str(), &header);
  }
  if (result == 0) {
    result = writer.AddStream(nullptr, &video.header, &video.format,
                              sizeof video.format);
  }
  if (result == 0 && work.layout == Layout::VideoAudio) {
    result = writer.AddStream(nullptr, &audio.header, &audio.format,
                              sizeof audio.format);
  }
  return result;
}

} // namespace

// The payload is built before the clock starts, so only the writer's work is timed. An early
// return leaves run.ok false with the reason in run.error.
RunResult RunLibrary(const Workload &work) {
  const std::vector<uint8_t> data = Payload(work.chunkBytes);
  RunResult run;
  // Being set is what counts here, whatever the value; it picks the thread's CPU clock and the
  // earlier stop below.
  const bool behind = std::getenv(kWriteBehindVariable) != nullptr;
  const Stopwatch stopwatch(behind);
  auto writer = std::make_unique<Sandrel>();
  if (Setup(*writer, work) != 0) {
    run.error = "Open or AddStream failed";
    return run;
  }
  constexpr uint16_t kVideo = 0x6364; // "dc"
  constexpr uint16_t kAudio = 0x6277; // "wb"
  for (uint64_t i = 0; i < work.chunks; ++i) {
    const int stream = StreamOf(work.layout, i);
    if (writer->Write(stream, data.data(), work.chunkBytes,
                      stream == 0 ? kVideo : kAudio,
                      stream == 0 ? AVIIF_KEYFRAME : 0) != 0) {
      run.error = "Write failed at chunk " + std::to_string(i);
      return run;
    }
  }
  // Chunks alternate starting with video, so an odd count has one more frame than audio chunks: 5
  // chunks are frames 0, 2 and 4, and (5 + 1) / 2 = 3.
  const uint32_t frames = static_cast<uint32_t>(
      work.layout == Layout::VideoAudio ? (work.chunks + 1) / 2 : work.chunks);
  if (behind) {
    stopwatch.Stop(run); // the caller's time: the queue drains in Close
  }
  if (writer->Close(frames, 0) != 0) {
    run.error = "Close failed";
    return run;
  }
  // Destroying the writer before the clock stops counts its teardown in the synchronous run.
  writer.reset();
  if (!behind) {
    stopwatch.Stop(run);
  }
  run.ok = true;
  return run;
}

} // namespace sandrel::bench
