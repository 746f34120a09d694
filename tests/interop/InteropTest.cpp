// Files written through the public interface, read back by the structure
// checker and by FFmpeg, GStreamer, MediaInfo and VLC.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "InteropChecks.h"
#include "Sandrel.h"
#include "support/ByteSource.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test::interop {
namespace {

// Rate, channel count and sample width repeat on different cycles, but not every format is unique:
// k = 1 and k = 11 both give 22050 Hz, two channels and 16 bits. The tone still tells them apart,
// 275 Hz against 825 Hz.
std::vector<AudioSettings> ManyAudioStreams() {
  // Fifteen PCM streams of different shapes: 8-bit mono at 11025 Hz gives
  // chunks of 441 bytes, so odd sizes and pad bytes occur.
  std::vector<AudioSettings> audio;
  const uint32_t rates[] = {11025, 22050, 44100, 48000, 8000};
  for (int k = 0; k < 15; ++k) {
    AudioSettings a;
    a.sampleRate = rates[k % 5];
    a.channels = static_cast<uint16_t>(k % 2 + 1);
    a.bitsPerSample = k % 3 == 0 ? 8 : 16;
    a.toneHz = 220.0 + 55.0 * k;
    audio.push_back(a);
  }
  return audio;
}

// Both the input of "WithMarkers" and the expectation of the marker test. The entries mix zero,
// positive and negative durations, and texts that are all set with texts that are mostly null.
const MarkerSettings kMarkers[] = {
    {0, 0, "Opening", nullptr, nullptr, nullptr},
    {40, 20, "Middle", "a comment", "http://example.com/x", "_blank"},
    {80, -5, "End", nullptr, nullptr, nullptr},
};

// A name that matches no branch is not an error: it yields the default Scenario with just the name
// set. A new name therefore needs a branch here as well as its entry in the test list.
Scenario MakeScenario(const std::string &name) {
  Scenario s;
  s.name = name;
  if (name == "VideoOnly") {
    s.video = {162, 90, 25}; // rows of 486 bytes padded to 488
  } else if (name == "VideoAndPcm") {
    s.audio = {AudioSettings{48000, 2, 16, 440.0}};
  } else if (name == "Interleaved") {
    s.interleaved = true;
    s.video.fps = 30;
    s.audio = {AudioSettings{44100, 2, 16, 660.0}};
  } else if (name == "WithMarkers") {
    s.audio = {AudioSettings{22050, 1, 16, 440.0}};
    s.markers.assign(std::begin(kMarkers), std::end(kMarkers));
  } else if (name == "SixteenStreams") {
    // One video stream and fifteen audio streams take the indexes 0 to 15, so the last six have a
    // letter in their chunk ids, the case kDecimalStreamReaders is about.
    s.frames = 30;
    s.video = {64, 48, 10};
    s.audio = ManyAudioStreams();
  }
  return s;
}

// Each test gets a freshly written file in its own directory. A failed write is fatal in SetUp, so
// googletest does not run the test body on a missing or partial file.
class WrittenScenario : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    file_ = WriteScenario(MakeScenario(GetParam()), dir_.path() / "sample.avi");
    ASSERT_EQ(file_.failure, "");
  }
  ScratchDir dir_;
  WrittenFile file_;
};

TEST_P(WrittenScenario, PassesTheStructureChecker) {
  ExpectStructure(file_);
}

TEST_P(WrittenScenario, FfprobeReadsEveryPacket) {
  SKIP_WITHOUT("ffprobe");
  ExpectFfprobePackets(file_);
}

TEST_P(WrittenScenario, FfmpegDecodesEveryFrame) {
  SKIP_WITHOUT("ffmpeg");
  ExpectFfmpegDecodes(file_.path);
}

TEST_P(WrittenScenario, GstreamerDeliversEveryBuffer) {
  SKIP_WITHOUT("gst-launch-1.0");
  SKIP_WITHOUT("gst-discoverer-1.0");
  ExpectGstreamerCounts(file_);
}

TEST_P(WrittenScenario, MediaInfoCountsStreamsAndFrames) {
  SKIP_WITHOUT("mediainfo");
  ExpectMediaInfo(file_);
}

TEST_P(WrittenScenario, VlcIndexesEveryChunkAndPlaysToTheEnd) {
  SKIP_WITHOUT_VLC();
  // False: these files are expected to be read through 'idx1', not through the OpenDML indexes.
  ExpectVlcReads(file_, false);
}

INSTANTIATE_TEST_SUITE_P(Interop, WrittenScenario,
                         ::testing::Values("VideoOnly", "VideoAndPcm",
                                           "Interleaved", "WithMarkers",
                                           "SixteenStreams"));

// The named scenario written to path, and the checker's report on it; the
// test fails when the writer or the checker does.
avi::AviReport CheckedScenario(const char *name,
                               const std::filesystem::path &path) {
  const WrittenFile file = WriteScenario(MakeScenario(name), path);
  if (!file.failure.empty()) {
    // ASSERT macros return without a value, so they cannot be used in a function that returns a
    // report. Callers get an empty report and must check HasFailure() before they index into it.
    ADD_FAILURE() << name << ": " << file.failure;
    return {};
  }
  return CheckedFile(file.path);
}

TEST(InteropFile, InterleavedFileHasOneRecListHoldingAllChunks) {
  ScratchDir dir;
  const avi::AviReport report =
      CheckedScenario("Interleaved", dir.path() / "i.avi");
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(report.main.flags & AVIF_ISINTERLEAVED);
  ASSERT_EQ(report.segments.size(), 1u);
  EXPECT_EQ(report.segments[0].recLists, 1u);
  for (const avi::StreamInfo &stream : report.streams) {
    for (const avi::ChunkInfo &chunk : stream.chunks) {
      ASSERT_TRUE(chunk.inRecList) << "chunk at " << chunk.offset;
    }
  }
  ASSERT_FALSE(report.idx1.empty());
  EXPECT_EQ(report.idx1[0].id, avi::Fourcc("rec "));
}

TEST(InteropFile, MarkersComeBackInOrderWithTheirTexts) {
  ScratchDir dir;
  const avi::AviReport report =
      CheckedScenario("WithMarkers", dir.path() / "m.avi");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(report.hasMarkerList);
  ASSERT_EQ(report.markers.size(), std::size(kMarkers));
  const auto text = [](const char *t) {
    return t ? std::optional<std::string>(t) : std::nullopt;
  };
  for (size_t k = 0; k < std::size(kMarkers); ++k) {
    const MarkerSettings &m = kMarkers[k];
    const avi::MarkerInfo &found = report.markers[k];
    EXPECT_EQ(found.time, m.time) << k;
    // A duration of 0 is expected back as absent, while -5 must come back as -5.
    EXPECT_EQ(found.duration,
              m.duration ? std::optional<int64_t>(m.duration) : std::nullopt)
        << k;
    EXPECT_EQ(found.chapter, text(m.chapter)) << k;
    EXPECT_EQ(found.comment, text(m.comment)) << k;
    EXPECT_EQ(found.href, text(m.href)) << k;
    EXPECT_EQ(found.target, text(m.target)) << k;
  }
}

TEST(InteropSupport, Md5MatchesKnownDigests) {
  EXPECT_EQ(Md5Hex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  // The split input goes through the partly filled buffer: after 3 bytes, 61 of the next 997
  // complete a block, 14 whole blocks follow and 40 bytes stay buffered.
  const std::string long_text(1000, 'a');
  Md5 pieces;
  pieces.Add(long_text.data(), 3);
  pieces.Add(long_text.data() + 3, 997);
  EXPECT_EQ(pieces.Hex(), Md5Hex(long_text.data(), long_text.size()));
  EXPECT_EQ(Md5Hex("12345678901234567890123456789012345678901234567890123456789"
                   "012345678901234567890",
                   80),
            "57edf4a22be3c955ac49da2e2107b67a");
}

} // namespace
} // namespace sandrel::test::interop
