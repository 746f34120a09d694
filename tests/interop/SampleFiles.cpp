/*
 * Generates AVI test files from a scenario and keeps a parallel record of packet sizes and
 * optional hashes to hold a reader's output against. WriteScenario opens the writer, adds the
 * video stream and then the audio streams, adds the markers, writes chunks frame by frame and
 * closes. Picture and sound are computed from the settings and the frame or sample number alone,
 * so a rerun feeds the writer the same bytes. A failing Open, AddStream or Write ends the writing,
 * and its text is returned in the failure field.
 */
#include "SampleFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "Readers.h"
#include "support/TestFiles.h"
#include "Sandrel.h"
#include "SandrelStreams.h"

namespace sandrel::test::interop {
namespace {

using sandrel::test::Fcc;
using sandrel::test::TwoCC;

std::string Describe(const char *call, int32_t result) {
  char text[64];
  std::snprintf(text, sizeof text, "%s returned 0x%08X", call,
                static_cast<unsigned>(result));
  return text;
}

} // namespace

size_t VideoFrameBytes(const VideoSettings &video) {
  // Rows are padded to a multiple of four bytes, as a DIB requires: width 5 gives 15 bytes of
  // pixels and a stride of 16.
  const size_t stride = (static_cast<size_t>(video.width) * 3 + 3) & ~size_t{3};
  return stride * static_cast<size_t>(video.height);
}

void FillVideoFrame(std::vector<uint8_t> &frame, const VideoSettings &video,
                    uint32_t n) {
  const size_t stride = (static_cast<size_t>(video.width) * 3 + 3) & ~size_t{3};
  frame.assign(VideoFrameBytes(video), 0);
  for (int32_t y = 0; y < video.height; ++y) {
    uint8_t *row = frame.data() + stride * static_cast<size_t>(y);
    for (int32_t x = 0; x < video.width; ++x) {
      // Diagonal colour bands that move by two pixels a frame.
      const int band = ((x + y + static_cast<int>(n) * 2) / 16) % 6;
      static const uint8_t colours[6][3] = {{255, 0, 0},   {0, 255, 0},
                                            {0, 0, 255},   {255, 255, 0},
                                            {0, 255, 255}, {255, 0, 255}};
      // The low five bits of x and y vary the shade inside a band: 255 becomes 224 where x & 0x1F
      // is 31.
      row[3 * x + 0] = static_cast<uint8_t>(colours[band][0] ^ (x & 0x1F));
      row[3 * x + 1] = static_cast<uint8_t>(colours[band][1] ^ (y & 0x1F));
      row[3 * x + 2] = colours[band][2];
    }
  }
  // The bands shift by 96 pixels, one full cycle of six colours, in 48 frames, so frames 0 and 48
  // would be identical without this stamp. It covers four bytes, so width and height must be at
  // least 1.
  std::memcpy(frame.data(), &n, sizeof n); // every frame differs
}

WrittenFile WriteScenario(const Scenario &s,
                          const std::filesystem::path &path) {
  WrittenFile file;
  file.path = path;
  file.frames = s.frames;

  MainAVIHeader main{};
  const uint32_t fps = s.hasVideo ? s.video.fps : 25;
  // Whole microseconds, rounded down: 30 fps gives 33333. The rate must not be 0.
  main.dwMicroSecPerFrame = 1000000 / fps;
  main.dwFlags = s.interleaved ? AVIF_ISINTERLEAVED : 0;
  main.dwTotalFrames = s.declaredFrames != 0 ? s.declaredFrames : s.frames;

  Sandrel writer;
  const std::u16string hostPath = path.u16string();
  int32_t result = writer.Open(hostPath.c_str(), &main);
  if (result != 0) {
    file.failure = Describe("Open", result);
    return file;
  }

  // Adds a stream; when the writer refuses it, notes why and closes the
  // writer.
  const auto addStream = [&](const char *what, const AVIStreamHeader &header,
                             const void *format, int32_t formatSize) {
    int32_t number = -1;
    result = writer.AddStream(&number, &header, format, formatSize);
    if (result != 0) {
      file.failure = Describe(what, result);
      writer.Close(0, 0);
    }
    return result == 0;
  };

  std::vector<uint8_t> frame;
  // Order matters: the write loop takes stream 0 for the video when there is one, and numbers the
  // audio streams after it in the order of s.audio.
  if (s.hasVideo) {
    const sandrel::VideoStream picture = sandrel::MakeVideoStream(
        sandrel::kBiRgb, s.video.width, s.video.height, 24, {s.video.fps, 1});
    if (!addStream("AddStream (video)", picture.header, &picture.format,
                   sizeof picture.format)) {
      return file;
    }
    file.streams.push_back({"video", {}, {}, 0, 0, 0, s.video.fps});
  }
  for (const AudioSettings &a : s.audio) {
    const sandrel::AudioStream sound =
        sandrel::MakePcmAudioStream(a.sampleRate, a.channels, a.bitsPerSample);
    const WAVEFORMATEX &format = sound.format;
    if (!addStream("AddStream (audio)", sound.header, &format, sizeof format)) {
      return file;
    }
    file.streams.push_back(
        {"audio", {}, {}, 0, format.nBlockAlign, 0, a.sampleRate});
  }
  for (const MarkerSettings &m : s.markers) {
    writer.AddMarker(m.time, m.duration, m.chapter, m.comment, m.href,
                     m.target);
  }

  std::vector<uint8_t> audio;
  const auto record = [&](WrittenStream &stream, const uint8_t *data,
                          uint32_t size) {
    PacketRecord packet;
    packet.size = size;
    if (s.hashPackets)
      packet.md5 = Md5Hex(data, size);
    stream.packets.push_back(packet);
    stream.bytes += size;
    // 48 kHz 16-bit stereo at 25 fps gives 7680 bytes a frame; with a piece of 4096 that becomes
    // 4096 and 3584. Other sample sizes, and video with its blockAlign of 0, take the whole size
    // as the piece and stay uncut, which also keeps the loop's step from being 0.
    const uint32_t piece = stream.blockAlign >= 2 && stream.blockAlign < 32
                               ? 1024 * stream.blockAlign
                               : size;
    if (piece >= size) {
      stream.ffmpegPackets.push_back(packet);
      return;
    }
    for (uint32_t at = 0; at < size; at += piece) {
      PacketRecord part;
      part.size = std::min(piece, size - at);
      if (s.hashPackets)
        part.md5 = Md5Hex(data + at, part.size);
      stream.ffmpegPackets.push_back(part);
    }
  };
  for (uint32_t n = 0; n < s.frames && file.failure.empty(); ++n) {
    int32_t number = 0;
    if (s.hasVideo) {
      FillVideoFrame(frame, s.video, n);
      result = writer.Write(number, frame.data(),
                            static_cast<uint32_t>(frame.size()), TwoCC("db"),
                            AVIIF_KEYFRAME);
      if (result != 0) {
        file.failure = Describe("Write (video)", result) + " at frame " +
                       std::to_string(n);
        break;
      }
      record(file.streams[0], frame.data(),
             static_cast<uint32_t>(frame.size()));
      ++number;
    }
    for (const AudioSettings &a : s.audio) {
      WrittenStream &stream = file.streams[static_cast<size_t>(number)];
      // This frame's share of samples, so that rates that do not divide
      // evenly still add up exactly.
      const uint64_t end = (static_cast<uint64_t>(n) + 1) * a.sampleRate / fps;
      // The end is counted from the start of the stream, not per frame: 44100 Hz at 24 fps gives
      // 1837 and then 3675, so the first two chunks hold 1837 and 1838 samples.
      const uint64_t count = end - stream.samples;
      audio.resize(static_cast<size_t>(count) * stream.blockAlign);
      for (uint64_t i = 0; i < count; ++i) {
        // Time runs on from the samples already written, so the tone has no jump between chunks.
        const double t = static_cast<double>(stream.samples + i) / a.sampleRate;
        const double v = std::sin(2.0 * M_PI * a.toneHz * t) * 0.5;
        for (uint16_t c = 0; c < a.channels; ++c) {
          uint8_t *sample =
              audio.data() + i * stream.blockAlign + c * (a.bitsPerSample / 8);
          if (a.bitsPerSample == 8) {
            // 8-bit PCM is unsigned with silence at 128; the half-scale tone keeps values within
            // 64 to 192.
            sample[0] = static_cast<uint8_t>(128 + std::lround(v * 127));
          } else {
            const auto value = static_cast<int16_t>(std::lround(v * 32767));
            std::memcpy(sample, &value, 2);
          }
        }
      }
      result = writer.Write(number, audio.data(),
                            static_cast<uint32_t>(audio.size()), TwoCC("wb"),
                            AVIIF_KEYFRAME);
      if (result != 0) {
        file.failure = Describe("Write (audio)", result) + " at frame " +
                       std::to_string(n);
        // Leaves only the audio loop; the outer loop then stops because file.failure is set.
        break;
      }
      record(stream, audio.data(), static_cast<uint32_t>(audio.size()));
      stream.samples += count;
      ++number;
    }
  }
  // The first audio stream's length goes to Close; the writer counts any
  // further streams itself.
  uint32_t samples = 0;
  for (const WrittenStream &stream : file.streams) {
    if (stream.kind == "audio") {
      samples = static_cast<uint32_t>(stream.samples);
      break;
    }
  }
  result = writer.Close(s.hasVideo ? s.frames : 0, samples);
  // Close runs even after a failed write, but its error is kept only if nothing failed earlier, so
  // the first cause survives.
  if (result != 0 && file.failure.empty()) {
    file.failure = Describe("Close", result);
  }
  return file;
}

} // namespace sandrel::test::interop
