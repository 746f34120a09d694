// Recordings of real encoded video: ffmpeg encodes a short clip (H.264 with
// B-frames, HEVC, MPEG-4 visual, MPEG-2, with audio) into an AVI file; its
// packets and the encoder's key flags are written through Sandrel as a host
// writes them. Cut off after any chunk and repaired, the recording is byte
// for byte the file Close writes for the same calls: the key frames of the
// chunks no index covered are told from their data. A missing ffmpeg or
// encoder skips the case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SandrelRepair.h"
#include "support/CrashJournal.h"
#include "support/MemoryFiles.h"
#include "support/TestFiles.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

// Standard output of a shell command, and whether it ran and exited 0.
bool RunShell(const std::string &command, std::string *out = nullptr) {
  std::FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    return false;
  }
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (out != nullptr) {
      out->append(buffer, got);
    }
  }
  return pclose(pipe) == 0;
}

struct Encoding {
  const char *name;
  const char *encoder; ///< must be in `ffmpeg -encoders`
  const char *arguments;
  /// H.264 stored as hosts with MP4-style encoders store it: NAL units
  /// behind 2-byte lengths, 'avc1' with an avcC record in 'strf'.
  bool lengthPrefixed = false;
};

// What a host passes: the streams as the encoded file declares them, and
// each chunk in file order with the key flag of its index entry.
struct HostCalls {
  MainAVIHeader main{};
  struct Stream {
    AVIStreamHeader header{};
    std::vector<uint8_t> format;
  };
  std::vector<Stream> streams;
  struct Packet {
    int32_t stream = 0;
    uint16_t twoCC = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> data;
  };
  std::vector<Packet> packets;
};

bool ReadEncodedFile(const std::filesystem::path &path, HostCalls &calls,
                     std::string &why) {
  avi::FileSource source(path);
  if (!source.IsOpen()) {
    why = "cannot open " + path.string();
    return false;
  }
  const avi::AviReport report = avi::CheckAviStructure(source);
  if (!report.hasMainHeader || report.streams.empty()) {
    why = "no streams in the encoded file: " + report.ErrorText();
    return false;
  }
  calls.main.dwMicroSecPerFrame = report.main.microSecPerFrame;
  // The host's flags; Close sets AVIF_HASINDEX itself.
  calls.main.dwFlags = report.main.flags & ~uint32_t{AVIF_HASINDEX};
  calls.main.dwWidth = report.main.width;
  calls.main.dwHeight = report.main.height;
  std::vector<std::pair<avi::ChunkInfo, int32_t>> chunks;
  for (size_t i = 0; i < report.streams.size(); ++i) {
    const avi::StreamInfo &stream = report.streams[i];
    HostCalls::Stream declared;
    AVIStreamHeader &header = declared.header;
    header.fccType = stream.header.fccType;
    header.fccHandler = stream.header.fccHandler;
    header.dwFlags = stream.header.flags;
    header.dwScale = stream.header.scale;
    header.dwRate = stream.header.rate;
    header.dwSampleSize = stream.header.sampleSize;
    header.dwQuality = stream.header.quality;
    header.rcFrame.right = stream.header.frame[2];
    header.rcFrame.bottom = stream.header.frame[3];
    declared.format = stream.format;
    calls.streams.push_back(declared);
    for (const avi::ChunkInfo &chunk : stream.chunks) {
      chunks.emplace_back(chunk, static_cast<int32_t>(i));
    }
  }
  std::sort(chunks.begin(), chunks.end(), [](const auto &a, const auto &b) {
    return a.first.offset < b.first.offset;
  });
  for (const auto &[chunk, stream] : chunks) {
    HostCalls::Packet packet;
    packet.stream = stream;
    packet.twoCC = static_cast<uint16_t>(chunk.id >> 16);
    packet.flags = chunk.keyFrame ? AVIIF_KEYFRAME : 0;
    packet.data.resize(chunk.size);
    if (chunk.size != 0 &&
        !source.Read(chunk.offset + 8, packet.data.data(), chunk.size)) {
      why = "cannot read a chunk";
      return false;
    }
    calls.packets.push_back(std::move(packet));
  }
  return true;
}

// The NAL units of an access unit in start-code form, without the start
// codes and trailing zero bytes.
std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t> &au) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      starts.push_back(i + 3);
    }
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
    while (end > starts[k] && au[end - 1] == 0) {
      --end;
    }
    units.emplace_back(au.begin() + static_cast<ptrdiff_t>(starts[k]),
                       au.begin() + static_cast<ptrdiff_t>(end));
  }
  return units;
}

void Put16BigEndian(std::vector<uint8_t> &out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Stream 0's H.264 access units with 2-byte lengths in place of start
// codes, declared as 'avc1' with the avcC record behind the
// BITMAPINFOHEADER.
bool ToLengthPrefixed(HostCalls &calls, std::string &why) {
  std::vector<uint8_t> sps, pps;
  for (HostCalls::Packet &packet : calls.packets) {
    if (packet.stream != 0 || packet.data.empty()) {
      continue;
    }
    std::vector<uint8_t> prefixed;
    for (const std::vector<uint8_t> &unit : NalUnits(packet.data)) {
      if (unit.empty() || unit.size() > 0xFFFF) {
        why = "a NAL unit does not fit a 2-byte length";
        return false;
      }
      const unsigned type = unit[0] & 0x1F;
      if (type == 7 && sps.empty()) {
        sps = unit;
      } else if (type == 8 && pps.empty()) {
        pps = unit;
      }
      Put16BigEndian(prefixed, unit.size());
      prefixed.insert(prefixed.end(), unit.begin(), unit.end());
    }
    packet.data = std::move(prefixed);
  }
  if (sps.size() < 4 || pps.empty()) {
    why = "no parameter sets in the stream";
    return false;
  }
  std::vector<uint8_t> avcC{1, sps[1], sps[2], sps[3], 0xFC | 1, 0xE0 | 1};
  Put16BigEndian(avcC, sps.size());
  avcC.insert(avcC.end(), sps.begin(), sps.end());
  avcC.push_back(1);
  Put16BigEndian(avcC, pps.size());
  avcC.insert(avcC.end(), pps.begin(), pps.end());
  HostCalls::Stream &video = calls.streams[0];
  video.format.resize(40);
  video.format.insert(video.format.end(), avcC.begin(), avcC.end());
  const uint32_t size = static_cast<uint32_t>(video.format.size());
  const uint32_t avc1 = Fcc("avc1");
  std::memcpy(video.format.data(), &size, 4);
  std::memcpy(video.format.data() + 16, &avc1, 4);
  video.header.fccHandler = avc1;
  return true;
}

struct HostRun {
  std::vector<WriteJournal::Record> records;
  /// Per chunk written, its packet and the write that completes it (an
  /// empty "wb" chunk is not written).
  std::vector<std::pair<size_t, size_t>> chunkDone;
  SparseFile file;
  int32_t closeResult = -1;
};

// The calls up to the first `packets` packets, then Close (when close is
// set) with the frame count and the audio length as the writer counts them.
HostRun Record(const HostCalls &calls, size_t packets, bool close) {
  MemoryFileSystem memory;
  WriteJournal journal(memory);
  ScopedFiles files(journal);
  HostRun run;
  Sandrel writer;
  const HostPath path = ToHostPath("/memory/take.avi");
  EXPECT_EQ(writer.Open(path.c_str(), &calls.main), 0);
  std::vector<uint32_t> blockAlign;
  for (const HostCalls::Stream &stream : calls.streams) {
    EXPECT_EQ(writer.AddStream(nullptr, &stream.header, stream.format.data(),
                               static_cast<int32_t>(stream.format.size())),
              0);
    const bool audio = stream.header.fccType == Fcc("auds");
    blockAlign.push_back(
        audio && stream.format.size() >= 14 ? U16(stream.format, 12) : 0);
  }
  uint32_t frames = 0, samples = 0;
  for (size_t i = 0; i < packets && i < calls.packets.size(); ++i) {
    const HostCalls::Packet &packet = calls.packets[i];
    EXPECT_EQ(writer.Write(packet.stream, packet.data.data(),
                           static_cast<uint32_t>(packet.data.size()),
                           packet.twoCC, packet.flags),
              0);
    if (!packet.data.empty() || packet.twoCC != TwoCC("wb")) {
      run.chunkDone.emplace_back(i, journal.Records().size() - 1);
    }
    if (packet.stream == 0) {
      ++frames;
    } else if (packet.stream == 1) {
      const uint32_t align = blockAlign[1];
      samples +=
          align != 0 ? static_cast<uint32_t>(packet.data.size()) / align : 1;
    }
  }
  if (close) {
    run.closeResult = writer.Close(frames, samples);
  }
  run.records = journal.Records();
  run.file = journal.StateAfter(run.records.size());
  return run;
}

void PrintTo(const Encoding &encoding, std::ostream *out) {
  *out << encoding.name;
}

class EncodedRecording : public ::testing::TestWithParam<Encoding> {};

TEST_P(EncodedRecording, CutAndRepairedEqualsTheClosedRecording) {
  const Encoding &encoding = GetParam();
  std::string encoders;
  if (!RunShell("ffmpeg -hide_banner -encoders", &encoders)) {
    GTEST_SKIP() << "ffmpeg is not on PATH";
  }
  if (encoders.find(std::string(" ") + encoding.encoder + " ") ==
      std::string::npos) {
    GTEST_SKIP() << "ffmpeg has no encoder " << encoding.encoder;
  }
  TempDir dir;
  const std::filesystem::path encoded = dir / "encoded.avi";
  const std::string command =
      std::string("ffmpeg -nostdin -v error -y -f lavfi -i "
                  "testsrc=size=160x120:rate=25:duration=4 -f lavfi -i "
                  "sine=frequency=440:sample_rate=48000:duration=4 ") +
      encoding.arguments + " '" + encoded.string() + "'";
  ASSERT_TRUE(RunShell(command)) << command;
  HostCalls calls;
  std::string why;
  ASSERT_TRUE(ReadEncodedFile(encoded, calls, why)) << why;
  if (encoding.lengthPrefixed) {
    ASSERT_TRUE(ToLengthPrefixed(calls, why)) << why;
  }
  size_t keyFrames = 0, videoFrames = 0;
  for (const HostCalls::Packet &packet : calls.packets) {
    if (packet.stream == 0) {
      ++videoFrames;
      keyFrames += packet.flags != 0 ? 1 : 0;
    }
  }
  ASSERT_GT(videoFrames, 90u);
  ASSERT_GT(keyFrames, 1u);
  ASSERT_LT(keyFrames, videoFrames / 4) << "the clip has inter frames";

  const HostRun full = Record(calls, SIZE_MAX, false);
  ASSERT_GT(full.chunkDone.size(), calls.packets.size() / 2);
  for (size_t k = 0; k < full.chunkDone.size(); ++k) {
    SCOPED_TRACE("cut after chunk " + std::to_string(k));
    const auto [packet, done] = full.chunkDone[k];
    MemoryRepairFiles files;
    auto entry =
        files.Put("cut.avi", WriteJournal::Replay(full.records, done + 1));
    SandrelRepairReport report{};
    ASSERT_EQ(RepairIn(files, "cut.avi", nullptr, &report),
              SANDREL_REPAIR_REPAIRED);
    // A cut right behind an empty chunk (a dropped frame) loses that
    // chunk: its size field reads 0, as does that of a chunk whose data
    // never arrived.
    const bool lost = calls.packets[packet].data.empty();
    EXPECT_EQ(report.chunksKept[0] + report.chunksKept[1], lost ? k : k + 1);
    const HostRun twin = Record(calls, lost ? packet : packet + 1, true);
    ASSERT_EQ(twin.closeResult, 0);
    const std::optional<uint64_t> difference =
        entry->file->FirstDifference(twin.file);
    ASSERT_EQ(difference, std::nullopt)
        << "first difference at offset " << *difference << " of "
        << entry->file->Size() << " (closed " << twin.file.Size()
        << "); chunks kept " << report.chunksKept[0] << " + "
        << report.chunksKept[1] << ", bytes dropped " << report.bytesDropped;
  }
  std::printf("[ %s ] %zu chunks, %zu video frames of which %zu key frames: "
              "each cut repaired to the closed file\n",
              encoding.name, calls.packets.size(), videoFrames, keyFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, EncodedRecording,
    ::testing::Values(
        Encoding{"H264BFramesAc3", "libx264",
                 "-c:v libx264 -preset veryfast -bf 3 -g 24 -c:a ac3"},
        // ffmpeg has no code of its own for HEVC in AVI: the tag is a
        // host's.
        // Open GOPs and intra refresh: x264 marks the pictures that a
        // recovery point SEI precedes as key frames.
        Encoding{"H264OpenGopPcm", "libx264",
                 "-c:v libx264 -preset veryfast -bf 3 -g 24 -x264-params "
                 "open-gop=1 -c:a pcm_s16le"},
        Encoding{"H264IntraRefreshPcm", "libx264",
                 "-c:v libx264 -preset veryfast -bf 3 -g 24 -x264-params "
                 "intra-refresh=1 -c:a pcm_s16le"},
        Encoding{"H264LengthPrefixedPcm", "libx264",
                 "-c:v libx264 -preset veryfast -bf 3 -g 24 -c:a pcm_s16le",
                 true},
        Encoding{"HevcAc3", "libx265",
                 "-c:v libx265 -tag:v HEVC -x265-params "
                 "bframes=3:keyint=24:log-level=error -c:a ac3"},
        Encoding{"Mpeg4Pcm", "mpeg4", "-c:v mpeg4 -bf 2 -g 24 -c:a pcm_s16le"},
        Encoding{"XvidPackedPcm", "libxvid",
                 "-c:v libxvid -bf 2 -g 24 -c:a pcm_s16le"},
        Encoding{"Mpeg2Mp2", "mpeg2video",
                 "-c:v mpeg2video -bf 2 -g 12 -c:a mp2"}),
    [](const ::testing::TestParamInfo<Encoding> &info) {
      return std::string(info.param.name);
    });

} // namespace
} // namespace sandrel::test
