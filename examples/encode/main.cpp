// sandrel_encode: real compressed video and sound into an AVI file. The
// frames of a moving test picture go through libavcodec's encoders (MJPEG,
// or H.264 through libx264 with B-frames) and every packet becomes one
// chunk, with the encoder's key-frame flag; the sound is MP3 (libmp3lame)
// or PCM; two chapter markers mark the halves.
//
//   sandrel_encode [-v mjpeg|h264] [-a mp3|pcm] [-d SECONDS] [-o OUT.avi]
//                  [--report FILE]
//
// --report writes what the example wrote and decoded itself: a line
// "packet KEY SIZE" (KEY 1 or 0) per video chunk in file order, then a line
// "frame MD5" per picture its own decoder made of those packets, in display
// order. The tests compare them with what FFmpeg reads from the file.
#include <Sandrel.h>
#include <SandrelStreams.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "Codecs.h"

namespace {

constexpr int kWidth = 320, kHeight = 240, kFps = 25;
constexpr int kSampleRate = 48000, kMp3BitRate = 128000;

struct Options {
  std::string video = "h264", audio = "mp3", output = "encoded.avi", report;
  int seconds = 2;
};

bool ParseOptions(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      return false;
    }
    const std::string value = argv[++i];
    if (option == "-v" && (value == "mjpeg" || value == "h264")) {
      o.video = value;
    } else if (option == "-a" && (value == "mp3" || value == "pcm")) {
      o.audio = value;
    } else if (option == "-d" && std::atoi(value.c_str()) > 0) {
      o.seconds = std::atoi(value.c_str());
    } else if (option == "-o") {
      o.output = value;
    } else if (option == "--report") {
      o.report = value;
    } else {
      return false;
    }
  }
  return true;
}

// Frame n of the test picture: a gradient with a bright square that
// crosses it, and colours that drift.
void DrawPicture(AVFrame *frame, int n) {
  for (int y = 0; y < kHeight; ++y) {
    uint8_t *row = frame->data[0] + y * frame->linesize[0];
    for (int x = 0; x < kWidth; ++x) {
      const bool square = x - 4 * n % kWidth >= 0 && x - 4 * n % kWidth < 48 &&
                          y >= 96 && y < 144;
      row[x] = square ? 235 : static_cast<uint8_t>(16 + (x + y) * 200 / 560);
    }
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < kHeight / 2; ++y) {
      std::memset(frame->data[plane] + y * frame->linesize[plane],
                  plane == 1 ? 128 + n % 64 : 160 - n % 64, kWidth / 2);
    }
  }
}

// The tone of sample i, as a float of the range -1 to 1.
float Tone(uint64_t i) {
  return static_cast<float>(
      0.25 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / kSampleRate));
}

// A format block: the record, then the codec's data behind it.
template <typename Record>
std::vector<uint8_t> FormatBlock(const Record &record, const uint8_t *extra,
                                 size_t extraSize) {
  std::vector<uint8_t> block(sizeof record + extraSize);
  std::memcpy(block.data(), &record, sizeof record);
  if (extraSize != 0) {
    std::memcpy(block.data() + sizeof record, extra, extraSize);
  }
  return block;
}

int Fail(const std::string &what) {
  std::fprintf(stderr, "sandrel_encode: %s\n", what.c_str());
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr, "usage: sandrel_encode [-v mjpeg|h264] [-a mp3|pcm] "
                         "[-d SECONDS] [-o OUT.avi] [--report FILE]\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR); // the encoders' statistics are not ours
  const uint32_t frames = static_cast<uint32_t>(o.seconds * kFps);
  const bool mp3 = o.audio == "mp3";

  encode::Encoder video;
  encode::Encoder sound;
  encode::PictureHasher hasher;
  if (!video.OpenVideo(o.video, kWidth, kHeight, kFps)) {
    return Fail(video.error());
  }
  if (mp3 && !sound.OpenMp3(kSampleRate, kMp3BitRate)) {
    return Fail(sound.error());
  }
  if (!hasher.Open(video.context())) {
    return Fail("no decoder for the video");
  }

  // The headers: the codec's FOURCC, its setup data behind the
  // BITMAPINFOHEADER; MP3 is counted in bytes (block align 1).
  const sandrel::FrameRate rate{kFps, 1};
  const MainAVIHeader main = sandrel::MakeMainHeader(frames, rate);
  sandrel::VideoStream videoStream = sandrel::MakeVideoStream(
      sandrel::MakeFourCC(o.video == "h264" ? "H264" : "MJPG"), kWidth, kHeight,
      24, rate);
  const std::vector<uint8_t> setup = video.SetupData();
  videoStream.format.biSize += static_cast<uint32_t>(setup.size());
  const std::vector<uint8_t> videoFormat =
      FormatBlock(videoStream.format, setup.data(), setup.size());
  sandrel::AudioStream audioStream =
      mp3 ? sandrel::MakeCompressedAudioStream(0x0055, kSampleRate, 2, 1,
                                               kMp3BitRate / 8)
          : sandrel::MakePcmAudioStream(kSampleRate, 2, 16);
  // MPEGLAYER3WAVEFORMAT's fields behind the WAVEFORMATEX: wID 1, fdwFlags
  // 2, nBlockSize, nFramesPerBlock 1, nCodecDelay 1393.
  const uint16_t blockSize = 144 * kMp3BitRate / kSampleRate;
  const uint8_t mp3Fields[12] = {
      1, 0, 2,    0,   0, 0, uint8_t(blockSize), uint8_t(blockSize >> 8),
      1, 0, 0x71, 0x05};
  if (mp3) {
    audioStream.format.cbSize = sizeof mp3Fields;
  }
  const std::vector<uint8_t> audioFormat =
      FormatBlock(audioStream.format, mp3Fields, mp3 ? sizeof mp3Fields : 0);
  Sandrel writer;
  int32_t v = -1, a = -1;
  if (writer.Open(o.output.c_str(), &main) != 0 ||
      writer.AddStream(&v, &videoStream.header, videoFormat.data(),
                       static_cast<int32_t>(videoFormat.size())) != 0 ||
      writer.AddStream(&a, &audioStream.header, audioFormat.data(),
                       static_cast<int32_t>(audioFormat.size())) != 0) {
    return Fail(SandrelLastError().message);
  }
  writer.AddMarker(0, 0, "Opening", nullptr, nullptr, nullptr);
  writer.AddMarker(o.seconds * 500, 0, "Second half", nullptr, nullptr,
                   nullptr);

  std::vector<std::string> report;
  const encode::PacketSink writeVideo = [&](const encode::Packet &packet) {
    report.push_back("packet " + std::to_string(packet.key ? 1 : 0) + " " +
                     std::to_string(packet.data.size()));
    return hasher.Decode(&packet) &&
           writer.Write(v, packet.data.data(),
                        static_cast<uint32_t>(packet.data.size()),
                        sandrel::kCompressedVideoChunk,
                        packet.key ? sandrel::kKeyFrame : 0) == 0;
  };
  const encode::PacketSink writeSound = [&](const encode::Packet &packet) {
    return writer.Write(a, packet.data.data(),
                        static_cast<uint32_t>(packet.data.size()),
                        sandrel::kAudioChunk, sandrel::kKeyFrame) == 0;
  };

  AVFrame *picture = av_frame_alloc();
  AVFrame *samples = av_frame_alloc();
  if (picture == nullptr || samples == nullptr) {
    return Fail("out of memory");
  }
  picture->format = video.context()->pix_fmt;
  picture->width = kWidth;
  picture->height = kHeight;
  if (av_frame_get_buffer(picture, 0) < 0) {
    return Fail("out of memory");
  }
  if (mp3) {
    samples->format = AV_SAMPLE_FMT_FLTP;
    samples->nb_samples = sound.context()->frame_size;
    samples->sample_rate = kSampleRate;
    av_channel_layout_copy(&samples->ch_layout, &sound.context()->ch_layout);
    if (av_frame_get_buffer(samples, 0) < 0) {
      return Fail("out of memory");
    }
  }

  uint64_t sampled = 0; // samples of the tone made so far
  std::vector<int16_t> pcm;
  bool ok = true;
  for (uint32_t n = 0; n < frames && ok; ++n) {
    ok = av_frame_make_writable(picture) >= 0;
    DrawPicture(picture, static_cast<int>(n));
    picture->pts = n;
    ok = ok && video.Encode(picture, writeVideo);
    // The sound up to the end of this frame.
    const uint64_t end = (n + 1) * uint64_t{kSampleRate} / kFps;
    if (!mp3) {
      pcm.clear();
      for (; sampled < end; ++sampled) {
        const auto value = static_cast<int16_t>(Tone(sampled) * 32767);
        pcm.insert(pcm.end(), {value, value});
      }
      ok = ok &&
           writer.Write(a, pcm.data(), static_cast<uint32_t>(pcm.size() * 2),
                        sandrel::kAudioChunk, sandrel::kKeyFrame) == 0;
      continue;
    }
    while (ok && sampled + samples->nb_samples <= end) {
      ok = av_frame_make_writable(samples) >= 0;
      for (int i = 0; ok && i < samples->nb_samples; ++i) {
        const float value = Tone(sampled + i);
        reinterpret_cast<float *>(samples->data[0])[i] = value;
        reinterpret_cast<float *>(samples->data[1])[i] = value;
      }
      samples->pts = static_cast<int64_t>(sampled);
      sampled += samples->nb_samples;
      ok = ok && sound.Encode(samples, writeSound);
    }
  }
  ok = ok && video.Encode(nullptr, writeVideo) && hasher.Decode(nullptr) &&
       (!mp3 || sound.Encode(nullptr, writeSound));
  av_frame_free(&picture);
  av_frame_free(&samples);
  if (!ok) {
    const SandrelError error = SandrelLastError();
    writer.Close(0, 0); // gives the recording up
    return Fail(video.error().empty() && sound.error().empty()
                    ? std::string(error.message)
                    : video.error() + sound.error());
  }

  // Closed with what was written: the frames of stream 0, the length of
  // stream 1 in its units (MP3: bytes; PCM: blocks).
  SandrelStatus status{};
  writer.Status(&status);
  if (writer.Close(status.lengths[v], status.lengths[a]) != 0) {
    return Fail(SandrelLastError().message);
  }
  std::printf("%s: %u %s frames, %s sound, %.2f MB\n", o.output.c_str(),
              status.lengths[v], o.video == "h264" ? "H.264" : "MJPEG",
              mp3 ? "MP3" : "PCM", double(status.bytesWritten) / 1e6);
  if (!o.report.empty()) {
    std::ofstream file(o.report);
    for (const std::string &line : report) {
      file << line << '\n';
    }
    for (const std::string &hash : hasher.hashes()) {
      file << "frame " << hash << '\n';
    }
  }
  return 0;
}
