// sandrel_demo: writes a playable AVI file with the Sandrel library: a
// moving test pattern (uncompressed 24-bit RGB video), a stereo PCM tone,
// and chapter markers; shows its progress on a terminal and the system's
// reason when something fails.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "Options.h"
#include "Pattern.h"
#include "Progress.h"
#include "Sandrel.h"
#include "SandrelStreams.h"

namespace {

// What the library says about the failure it just reported: the reason in
// the calling thread's error record, or the result code's meaning.
std::string Reason(int32_t result) {
  const SandrelError error = SandrelLastError();
  if (error.operation != SANDREL_OP_NONE) {
    return error.reason;
  }
  return SandrelErrorText(result);
}

// Opens the file at the path the user gave (UTF-8 on POSIX systems; on
// Windows in the program's code page, as the C library sees it).
int32_t OpenFile(Sandrel &writer, const std::string &output,
                 const MainAVIHeader &main) {
#if defined(_WIN32)
  const std::wstring path = std::filesystem::path(output).wstring();
  return writer.Open(path.c_str(), &main);
#else
  return writer.Open(output.c_str(), &main);
#endif
}

// Stops the demo after a failure: the file is finished with what was
// written before it (the frames and the sound the writer counted), and the
// user is told what the file holds, or, when even that fails, how to
// finish it.
int Fail(Sandrel &writer, demo::Progress &progress, const std::string &output,
         const std::string &what) {
  progress.Finish();
  std::fprintf(stderr, "sandrel_demo: %s\n", what.c_str());
  SandrelStatus written{};
  writer.Status(&written);
  SandrelClearError();
  if (const int32_t result = writer.Close(written.lengths[0],
                                          written.lengths[1]);
      result != 0) {
    std::fprintf(stderr,
                 "sandrel_demo: finishing %s failed too: %s\n"
                 "sandrel_demo: the recording is unfinished; `sandrel repair "
                 "%s` finishes it with every frame that reached the disk\n",
                 output.c_str(), Reason(result).c_str(), output.c_str());
  } else {
    std::fprintf(stderr,
                 "sandrel_demo: %s is finished with the %u frames written "
                 "before that\n",
                 output.c_str(), written.lengths[0]);
  }
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  demo::Options o;
  if (const int parsed = demo::ParseArguments(argc, argv, o); parsed != 0) {
    return parsed == 2 ? 0 : 1;
  }
  const double fps = static_cast<double>(o.rate.rate) / o.rate.scale;
  const auto frames = static_cast<uint32_t>(std::llround(o.seconds * fps));
  if (frames == 0) {
    std::fprintf(stderr, "sandrel_demo: the duration gives no frame\n");
    return 1;
  }

  // The frame count sizes the OpenDML indexes and the segments allowed.
  const MainAVIHeader main = sandrel::MakeMainHeader(frames, o.rate);
  // Uncompressed 24-bit rows, bottom-up (positive height), each padded to
  // four bytes; stereo 16-bit PCM.
  const sandrel::VideoStream video =
      sandrel::MakeVideoStream(sandrel::kBiRgb, o.width, o.height, 24, o.rate);
  const uint32_t frameBytes = video.format.biSizeImage;
  const sandrel::AudioStream audio =
      sandrel::MakePcmAudioStream(o.sampleRate, 2, 16);

  Sandrel writer;
  demo::Progress progress(stderr, frames,
                          o.progress || demo::IsTerminal(stderr));
  SandrelClearError();
  if (const int32_t result = OpenFile(writer, o.output, main); result != 0) {
    const SandrelError error = SandrelLastError();
    std::fprintf(
        stderr, "sandrel_demo: %s\n",
        error.operation != SANDREL_OP_NONE
            ? error.message
            : ("cannot create " + o.output + ": " + Reason(result)).c_str());
    return 1;
  }

  int32_t videoStream = -1, audioStream = -1;
  int32_t declared = writer.AddStream(&videoStream, &video.header,
                                      &video.format, sizeof video.format);
  if (declared == 0) {
    declared = writer.AddStream(&audioStream, &audio.header, &audio.format,
                                sizeof audio.format);
  }
  if (declared != 0) {
    return Fail(writer, progress, o.output,
                "cannot declare the streams: " + Reason(declared));
  }

  // Three chapters; the tone's pitch follows them. Times in milliseconds.
  const auto totalMs =
      static_cast<int64_t>(std::llround(frames * 1000.0 / fps));
  struct Chapter {
    const char *title;
    const char *comment;
    double hz;
  };
  const Chapter chapters[3] = {{"Introduction", "440 Hz tone", 440.0},
                               {"Middle", "660 Hz tone", 660.0},
                               {"Finale", "880 Hz tone", 880.0}};
  for (int c = 0; c < 3; ++c) {
    const int64_t start = totalMs * c / 3;
    const int64_t end = totalMs * (c + 1) / 3;
    writer.AddMarker(start, end - start, chapters[c].title, chapters[c].comment,
                     nullptr, nullptr);
  }

  std::vector<uint8_t> frame;
  std::vector<int16_t> samples;
  uint64_t samplesWritten = 0;
  double phase = 0.0;
  for (uint32_t n = 0; n < frames; ++n) {
    demo::DrawFrame(frame, o.width, o.height, n, frames);
    SandrelClearError();
    if (const int32_t result =
            writer.Write(videoStream, frame.data(), frameBytes,
                         sandrel::kUncompressedVideoChunk, sandrel::kKeyFrame);
        result != 0) {
      return Fail(writer, progress, o.output,
                  "writing frame " + std::to_string(n) +
                      " failed: " + Reason(result));
    }
    // This frame's share of the samples, exact over the whole file.
    const uint64_t end =
        (uint64_t{n} + 1) * o.sampleRate * o.rate.scale / o.rate.rate;
    const auto count = static_cast<size_t>(end - samplesWritten);
    samples.resize(count * 2);
    const double hz = chapters[std::min<uint32_t>(2, n * 3 / frames)].hz;
    for (size_t i = 0; i < count; ++i) {
      phase += 2.0 * std::numbers::pi * hz / o.sampleRate;
      if (phase > 2.0 * std::numbers::pi)
        phase -= 2.0 * std::numbers::pi;
      const auto v =
          static_cast<int16_t>(std::lround(std::sin(phase) * 8000.0));
      samples[2 * i] = v;
      samples[2 * i + 1] = v;
    }
    SandrelClearError();
    if (const int32_t result = writer.Write(
            audioStream, samples.data(),
            static_cast<uint32_t>(samples.size() * sizeof(int16_t)),
            sandrel::kAudioChunk, sandrel::kKeyFrame);
        result != 0) {
      return Fail(writer, progress, o.output,
                  "writing the sound of frame " + std::to_string(n) +
                      " failed: " + Reason(result));
    }
    samplesWritten = end;
    SandrelStatus status{};
    writer.Status(&status);
    progress.Update(n + 1, status.bytesWritten);
  }
  progress.Finish();
  // Close takes the lengths of what was written, as the writer counted
  // them: frames of stream 0, sample blocks of stream 1.
  SandrelStatus written{};
  writer.Status(&written);
  SandrelClearError();
  if (const int32_t result = writer.Close(written.lengths[videoStream],
                                          written.lengths[audioStream]);
      result != 0) {
    std::fprintf(stderr, "sandrel_demo: finishing %s failed: %s\n",
                 o.output.c_str(), Reason(result).c_str());
    return 1;
  }

  std::error_code error;
  const auto absolute = std::filesystem::absolute(o.output, error);
  const auto bytes = std::filesystem::file_size(o.output, error);
  std::printf("Wrote %s\n", (error ? o.output : absolute.string()).c_str());
  const std::string rateText =
      o.rate.scale == 1
          ? std::to_string(o.rate.rate)
          : std::to_string(o.rate.rate) + "/" + std::to_string(o.rate.scale);
  std::printf("  %u frames of %dx%d at %s fps (%.2f s), 48 kHz stereo tone, "
              "3 chapters, %.1f MB\n",
              frames, o.width, o.height, rateText.c_str(), frames / fps,
              static_cast<double>(bytes) / 1e6);
  std::printf("Play it with:  ffplay %s   or   vlc %s\n", o.output.c_str(),
              o.output.c_str());
  return 0;
}
