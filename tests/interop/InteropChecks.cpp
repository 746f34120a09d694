#include "InteropChecks.h"

#include <algorithm>
#include <cstdio>

#include <gmock/gmock.h>

#include "support/ByteSource.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test::interop {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

void ExpectStructure(const WrittenFile &file, size_t minimumSegments) {
  DiskFile disk(file.path);
  ASSERT_TRUE(disk.IsOpen()) << file.path;
  const avi::AviReport report = avi::CheckAviStructure(disk);
  EXPECT_THAT(report.errors, IsEmpty()) << report.ErrorText();
  EXPECT_GE(report.segments.size(), minimumSegments);
  ASSERT_EQ(report.streams.size(), file.streams.size());
  for (size_t s = 0; s < file.streams.size(); ++s) {
    const WrittenStream &written = file.streams[s];
    const avi::StreamInfo &found = report.streams[s];
    EXPECT_EQ(found.header.fccType,
              avi::Fourcc(written.kind == "video" ? "vids" : "auds"))
        << "stream " << s;
    ASSERT_EQ(found.chunks.size(), written.packets.size()) << "stream " << s;
    for (size_t k = 0; k < found.chunks.size(); ++k) {
      ASSERT_EQ(found.chunks[k].size, written.packets[k].size)
          << "stream " << s << " chunk " << k;
      ASSERT_TRUE(found.chunks[k].keyFrame) << "stream " << s << " chunk " << k;
    }
    if (written.kind == "video") {
      EXPECT_EQ(found.header.length, written.packets.size()) << "stream " << s;
    } else {
      EXPECT_EQ(found.header.length, written.samples) << "stream " << s;
    }
  }
}

void ExpectFfprobePackets(const WrittenFile &file) {
  CommandResult types;
  std::vector<std::string> expectedTypes;
  for (const WrittenStream &s : file.streams)
    expectedTypes.push_back(s.kind);
  EXPECT_THAT(ProbeStreamTypes(file.path, &types),
              ElementsAreArray(expectedTypes));
  EXPECT_EQ(types.err, "") << "ffprobe warned while reading the headers";

  const ProbeResult probe = ProbePackets(file.path, true);
  ASSERT_EQ(probe.command.exitCode, 0) << probe.command.err;
  EXPECT_EQ(probe.command.err, "") << "ffprobe warned while reading packets";
  std::vector<std::vector<const ProbePacket *>> perStream(file.streams.size());
  for (const ProbePacket &p : probe.packets) {
    ASSERT_GE(p.stream, 0);
    ASSERT_LT(static_cast<size_t>(p.stream), file.streams.size());
    perStream[static_cast<size_t>(p.stream)].push_back(&p);
  }
  for (size_t s = 0; s < file.streams.size(); ++s) {
    if (s >= kDecimalStreamReaders) {
      std::printf("note: ffprobe packets of stream %zu not compared (FFmpeg "
                  "reads chunk ids as decimal stream numbers)\n",
                  s);
      continue;
    }
    const auto &written = file.streams[s].ffmpegPackets;
    const auto &read = perStream[s];
    ASSERT_EQ(read.size(), written.size()) << "packets of stream " << s;
    for (size_t k = 0; k < read.size(); ++k) {
      ASSERT_EQ(read[k]->size, written[k].size)
          << "stream " << s << " packet " << k;
      if (!written[k].md5.empty()) {
        ASSERT_EQ(read[k]->md5, written[k].md5)
            << "stream " << s << " packet " << k;
      }
    }
  }
}

void ExpectFfmpegDecodes(const std::filesystem::path &file) {
  const CommandResult decode =
      RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(),
                  "-map", "0", "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.err, "") << "ffmpeg reported errors while decoding";
}

std::string GstPadName(const WrittenFile &file, size_t index) {
  size_t sameKind = 0;
  for (size_t s = 0; s < index; ++s) {
    if (file.streams[s].kind == file.streams[index].kind)
      ++sameKind;
  }
  return file.streams[index].kind + "_" + std::to_string(sameKind);
}

void ExpectGstreamerCounts(const WrittenFile &file) {
  CommandResult discover;
  std::vector<std::string> kinds = GstDiscoverKinds(file.path, &discover);
  std::vector<std::string> expected;
  for (size_t s = 0; s < file.streams.size() && s < kDecimalStreamReaders;
       ++s) {
    expected.push_back(file.streams[s].kind);
  }
  // The discoverer lists streams in its own order; compare as multisets.
  std::sort(kinds.begin(), kinds.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_THAT(kinds, ElementsAreArray(expected))
      << discover.out << discover.err;

  for (size_t s = 0; s < file.streams.size(); ++s) {
    if (s >= kDecimalStreamReaders) {
      std::printf("note: GStreamer buffers of stream %zu not counted (avidemux "
                  "reads chunk ids as decimal stream numbers)\n",
                  s);
      continue;
    }
    const std::string pad = GstPadName(file, s);
    const GstCount count = GstCountPad(file.path, pad);
    EXPECT_EQ(count.command.exitCode, 0) << pad << ": " << count.command.err;
    EXPECT_EQ(count.buffers, file.streams[s].packets.size())
        << "buffers of " << pad;
    EXPECT_EQ(count.bytes, file.streams[s].bytes) << "bytes of " << pad;
  }
}

void ExpectMediaInfo(const WrittenFile &file) {
  size_t videos = 0, audios = 0;
  for (const WrittenStream &s : file.streams) {
    (s.kind == "video" ? videos : audios) += 1;
  }
  EXPECT_EQ(
      MediaInfoInform(file.path, "General;%Format%|%VideoCount%|%AudioCount%"),
      "AVI|" + (videos ? std::to_string(videos) : std::string()) + "|" +
          (audios ? std::to_string(audios) : std::string()));
  if (videos > 0) {
    EXPECT_EQ(MediaInfoInform(file.path, "Video;%FrameCount%"),
              std::to_string(file.streams[0].packets.size()));
  }
}

} // namespace sandrel::test::interop
