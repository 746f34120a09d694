/*
 * Compares the record of a written file, a WrittenFile, with what the structure checker, FFmpeg,
 * GStreamer, MediaInfo and VLC report about the same file on disk. Each check runs its reader,
 * brings the answer into the form of the record and reports differences as failures of the running
 * test. A failed ASSERT leaves only the check it stands in, so the calling test goes on unless it
 * looks for failures itself. The checks can be called in any order, but the external programs must
 * be installed, which the callers test first. Streams from kDecimalStreamReaders on get weaker
 * checks, because these readers take the hexadecimal stream number in a chunk id for a decimal
 * one.
 */
#include "InteropChecks.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>

#include <gmock/gmock.h>

#include "support/ByteSource.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test::interop {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A file that cannot be opened gives a recorded failure and an empty report, and structure errors
// are recorded while the report is still returned. Callers must therefore assert the number of
// streams before they index into them.
avi::AviReport CheckedFile(const std::filesystem::path &path) {
  DiskFile disk(path);
  if (!disk.IsOpen()) {
    ADD_FAILURE() << path << " cannot be opened";
    return {};
  }
  avi::AviReport report = avi::CheckAviStructure(disk);
  EXPECT_THAT(report.errors, IsEmpty()) << report.ErrorText();
  return report;
}

// Compares the number, sizes and key-frame flags of the chunks, not their contents. The number of
// streams, and then of chunks, is asserted first because the loops index both sides with the same
// counter.
void ExpectStructure(const WrittenFile &file, size_t minimumSegments) {
  const avi::AviReport report = CheckedFile(file.path);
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
      // An ASSERT stops at the first wrong chunk; in a file of thousands of chunks one shift would
      // otherwise print a failure for each that follows.
      ASSERT_EQ(found.chunks[k].size, written.packets[k].size)
          << "stream " << s << " chunk " << k;
      ASSERT_TRUE(found.chunks[k].keyFrame) << "stream " << s << " chunk " << k;
    }
    // The header's length counts frames for video but samples for sound. Four seconds give 100 at
    // 25 frames a second and 192,000 at 48,000 Hz.
    if (written.kind == "video") {
      EXPECT_EQ(found.header.length, written.packets.size()) << "stream " << s;
    } else {
      EXPECT_EQ(found.header.length, written.samples) << "stream " << s;
    }
  }
}

// The stream types are compared for all streams, the packets only for those whose chunk ids FFmpeg
// can assign.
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
  // ffprobe lists the packets of all streams mixed together. They are sorted here by stream, each
  // stream keeping its order. The pointers refer to `probe.packets`, which must stay unchanged
  // while they are in use.
  std::vector<std::vector<const ProbePacket *>> perStream(file.streams.size());
  for (const ProbePacket &p : probe.packets) {
    // The sign is checked before the cast, which would turn -1 into a huge index.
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
    // ffmpegPackets holds what FFmpeg should deliver, which for PCM differs from the chunks
    // written. A chunk of 7,680 bytes with 4 bytes a sample frame holds 1920 frames and arrives as
    // packets of 1024 and 896, or 4,096 and 3,584 bytes.
    const auto &written = file.streams[s].ffmpegPackets;
    const auto &read = perStream[s];
    ASSERT_EQ(read.size(), written.size()) << "packets of stream " << s;
    for (size_t k = 0; k < read.size(); ++k) {
      ASSERT_EQ(read[k]->size, written[k].size)
          << "stream " << s << " packet " << k;
      // An empty hash means that none was recorded for this packet; then only its size is
      // compared.
      if (!written[k].md5.empty()) {
        ASSERT_EQ(read[k]->md5, written[k].md5)
            << "stream " << s << " packet " << k;
      }
    }
  }
}

void ExpectFfmpegDecodes(const std::filesystem::path &file) {
  // "-map 0" takes in every stream and the null output discards the decoded data. ffmpeg can
  // report a decoding error and still exit with 0, so standard error must be empty too.
  const CommandResult decode =
      RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(),
                  "-map", "0", "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.err, "") << "ffmpeg reported errors while decoding";
}

// Pads are numbered within their kind, not across the file. With the streams video, audio, audio,
// index 2 has one audio stream before it and becomes "audio_1". The index must be that of an
// existing stream.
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
  // Unlike in the ffprobe check, streams past the limit are left out of the expected kinds as
  // well.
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
    // A buffer is expected for each chunk, so the count is that of `packets` and not of
    // ffmpegPackets.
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
  // MediaInfo leaves the field empty when there is no stream of a kind, where a plain conversion
  // would give "0". One video stream alone reads "AVI|1|", with fifteen audio streams "AVI|1|15".
  EXPECT_EQ(
      MediaInfoInform(file.path, "General;%Format%|%VideoCount%|%AudioCount%"),
      "AVI|" + (videos ? std::to_string(videos) : std::string()) + "|" +
          (audios ? std::to_string(audios) : std::string()));
  if (videos > 0) {
    // The count is taken from stream 0, so a file with video must have it as its first stream.
    EXPECT_EQ(MediaInfoInform(file.path, "Video;%FrameCount%"),
              std::to_string(file.streams[0].packets.size()));
  }
}

namespace {

/// The chunks of our marker list, which VLC does not know and logs as
/// "unknown chunk" while it walks 'LIST mrks'.
const std::set<std::string> kMarkerChunks = {"strm", "time", "dura", "cmnt",
                                             "chap", "href", "trgt"};

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines)
    text += "  " + line + "\n";
  return text;
}

} // namespace

void ExpectVlcReads(const WrittenFile &file, bool openDml, unsigned timeLimit) {
  const VlcReport vlc = VlcRead(file.path, timeLimit);
  const std::string log = "VLC's avi lines:\n" + Joined(vlc.lines);
  // The timeout is looked at first, since the results of a run that was cut off would only lead to
  // misleading failures further down.
  ASSERT_FALSE(vlc.command.timedOut)
      << "cvlc still ran after " << timeLimit << " s\n"
      << log;
  ASSERT_EQ(vlc.command.exitCode, 0) << vlc.command.err;
  // The message shows at most the last 4000 characters of the log. Taking the minimum keeps the
  // subtraction from wrapping: a log of 1500 characters starts at 0, one of 10,000 at 6000.
  ASSERT_EQ(vlc.declaredStreams, static_cast<int64_t>(file.streams.size()))
      << "the avi demux did not take the file\n"
      << vlc.command.err.substr(vlc.command.err.size() -
                                std::min<size_t>(vlc.command.err.size(), 4000));
  EXPECT_TRUE(vlc.reachedEnd) << "VLC stopped before the end of the file";
  // VLC switches to OpenDML when a later RIFF has the form 'AVIX'.
  EXPECT_EQ(vlc.openDml, openDml) << log;

  ASSERT_EQ(vlc.streams.size(), file.streams.size()) << log;
  for (size_t s = 0; s < file.streams.size(); ++s) {
    const WrittenStream &written = file.streams[s];
    const VlcStream &read = vlc.streams[s];
    EXPECT_EQ(read.kind, written.kind) << "stream " << s << "\n" << log;
    EXPECT_EQ(read.index, openDml ? "ODML" : "standard")
        << "stream " << s << "\n"
        << log;
    if (s >= kDecimalStreamReaders) {
      // Seen with VLC 3.0: streams 10 to 15 are listed from their 'strl'
      // with the right kind and format, but the demux takes the "0A".."0F"
      // of their chunk ids for no stream number, so no index entry finds
      // them: "no key frame set for track 10", "stream[10] created 0 index
      // entries", and no length line. A VLC that reads them must find
      // every chunk.
      if (read.indexEntries == 0) {
        std::printf("note: VLC indexed none of the chunks of stream %zu "
                    "(it reads chunk ids as decimal stream numbers)\n",
                    s);
      } else {
        EXPECT_EQ(read.indexEntries,
                  static_cast<int64_t>(written.packets.size()))
            << "index entries of stream " << s << "\n"
            << log;
      }
      continue;
    }
    // VLC's index holds one entry per chunk, PCM included, so the count is
    // that of the chunks written, not of ffmpegPackets (FFmpeg cuts PCM
    // chunks into packets of 1024 sample frames). Every chunk of these
    // files holds data: how VLC would count an empty one is not exercised.
    EXPECT_EQ(read.indexEntries, static_cast<int64_t>(written.packets.size()))
        << "index entries of stream " << s << "\n"
        << log;
    // Whole seconds, rounded down, from the index and the stream's rate.
    const uint64_t units =
        written.kind == "video" ? written.packets.size() : written.samples;
    // Guards the division below. As an example of the rounding, 48,048 samples at 48,000 a second
    // count as 1 second.
    ASSERT_GT(written.rate, 0u);
    EXPECT_EQ(read.seconds, static_cast<int64_t>(units / written.rate))
        << "length of stream " << s << "\n"
        << log;
  }

  // The id is exactly four characters, whatever they are, followed by a space.
  static const std::regex unknown(R"(unknown chunk: (.{4}) )");
  static const std::regex noKeyFrame(R"(no key frame set for track (\d+))");
  int markerDepth = 0;
  for (const std::string &line : vlc.lines) {
    // The depth is brought up to date before the line is judged. The closing tag does not contain
    // the opening one, because of its slash, so a closing line is not counted twice. Marker chunk
    // ids are accepted only while the depth is above zero; 'JUNQ' fillers are accepted anywhere.
    if (line.find("<list 'mrks'>") != std::string::npos)
      ++markerDepth;
    if (line.find("</list 'mrks'>") != std::string::npos)
      --markerDepth;
    EXPECT_EQ(line.find("broken or missing index"), std::string::npos) << line;
    EXPECT_EQ(line.find("Big chunk ignored"), std::string::npos) << line;
    EXPECT_EQ(line.find(" error: "), std::string::npos) << line;
    std::smatch m;
    if (std::regex_search(line, m, unknown)) {
      // "(not loaded)" while reading, "(not unloaded)" when freeing.
      const bool expected =
          m[1] == "JUNQ" || (markerDepth > 0 && kMarkerChunks.count(m[1]) != 0);
      if (line.find("(not unloaded)") == std::string::npos) {
        EXPECT_TRUE(expected) << line;
      }
    }
    if (std::regex_search(line, m, noKeyFrame)) {
      // A track without a key frame is tolerated only among the streams whose chunk ids VLC cannot
      // assign. The pattern captures digits only, so the conversion always starts on a number.
      EXPECT_GE(std::stoul(m[1]), kDecimalStreamReaders) << line;
    }
  }
}

} // namespace sandrel::test::interop
