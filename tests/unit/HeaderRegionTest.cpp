// The writer's header region: the provisional header lists written at the
// first Write and between segments, and streams and markers added after the
// first Write that the region can or cannot hold.
#include <algorithm>

#include "HeaderRegionFixture.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint16_t kDc = kRegionDc;
constexpr uint16_t kWb = kRegionWb;

TEST_F(HeaderRegion, FirstWriteLeavesTheHeaderListsAsTheyStandInAJunqFile) {
  MainAVIHeader given = MainHeader(1234, AVIF_ISINTERLEAVED);
  given.dwMaxBytesPerSec = 777;
  given.dwSuggestedBufferSize = 10;
  memory.largestFile = 0x7FFFFFFF;
  OpenWriter(given);
  AddVideo(64, 48);
  AddAudio(Pcm(48000, 2, 16));
  writer->AddMarker(5, 0, "first", nullptr, nullptr, nullptr);
  ASSERT_EQ(writer->Write(1, audio.data(), 400, kWb, AVIIF_KEYFRAME), 0);

  const auto head = Bytes(0, 12);
  EXPECT_EQ(Tag(head, 0), "RIFF");
  EXPECT_EQ(Tag(head, 8), "JUNQ") << "no reader takes it for a finished file";
  const std::vector<RegionChunk> region = Region();
  EXPECT_EQ(
      Paths(region),
      (std::vector<std::string>{
          "hdrl", "hdrl/avih", "hdrl/strl", "hdrl/strl/strh", "hdrl/strl/strf",
          "hdrl/strl", "hdrl/strl/strh", "hdrl/strl/strf", "mrks", "mrks/mark",
          "mrks/mark/strm", "mrks/mark/time", "mrks/mark/chap", "JUNQ"}));
  // 'avih' is the main header as given, with the streams and frame size
  // that AddStream keeps; Close's finalisation has not been applied.
  const auto avih = Data(Find(region, "hdrl/avih"));
  ASSERT_EQ(avih.size(), 56u);
  EXPECT_EQ(U32(avih, 0), 40000u) << "dwMicroSecPerFrame as given";
  EXPECT_EQ(U32(avih, 4), 777u);
  EXPECT_EQ(U32(avih, 12), uint32_t{AVIF_ISINTERLEAVED}) << "no AVIF_HASINDEX";
  EXPECT_EQ(U32(avih, 16), 1234u) << "dwTotalFrames as given";
  EXPECT_EQ(U32(avih, 24), 2u);
  EXPECT_EQ(U32(avih, 28), 10u) << "no chunk had been counted yet";
  EXPECT_EQ(U32(avih, 32), 64u);
  EXPECT_EQ(U32(avih, 36), 48u);
  const auto strh = Data(Find(region, "hdrl/strl/strh", 1));
  EXPECT_EQ(Tag(strh, 0), "auds");
  EXPECT_EQ(U32(strh, 32), 0u) << "dwLength before the first chunk";
  const WAVEFORMATEX pcm = Pcm(48000, 2, 16);
  const auto strf = Data(Find(region, "hdrl/strl/strf", 1));
  EXPECT_EQ(strf, std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(&pcm),
                                       reinterpret_cast<const uint8_t *>(&pcm) +
                                           sizeof pcm));
  EXPECT_EQ(ReadChunkHeader(*File(), Inspect().headerReserve()).type, "movi");
  // The writer's own state is not finalised either.
  EXPECT_EQ(Inspect().mainHeader().dwFlags, uint32_t{AVIF_ISINTERLEAVED});
  EXPECT_EQ(Inspect().mainHeader().dwMicroSecPerFrame, 40000u);
}

TEST_F(HeaderRegion, EachNewSegmentRewritesTheListsWithTheClosedSegments) {
  StartRecording(100);
  for (int frame = 0; frame < 7; ++frame) {
    ASSERT_EQ(WriteFrame(), 0);
  }
  ASSERT_EQ(writer->Write(1, audio.data(), 400, kWb, AVIIF_KEYFRAME), 0);
  writer->AddMarker(9, 0, "late", nullptr, nullptr, nullptr);
  ASSERT_EQ(WriteFrame(), 0); // starts segment 1
  ASSERT_EQ(Inspect().segmentIndex(), 1u);

  std::vector<RegionChunk> region = Region();
  EXPECT_EQ(Tag(Bytes(8, 4), 0), "JUNQ");
  // Counts as they stood when the segment closed, before the frame that
  // opened the next one.
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/strh", 0)), 32), 7u);
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/strh", 1)), 32), 100u);
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/strh", 0)), 36), kQuarterGiB)
      << "suggested buffer size raised to the largest chunk so far";
  EXPECT_EQ(Inspect().stream(0).header.dwSuggestedBufferSize, 0u);
  EXPECT_EQ(U32(Data(Find(region, "hdrl/avih")), 16), 100u);
  const std::vector<std::string> paths = Paths(region);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "hdrl/odml"), 0)
      << "written before the 'AVIX' segment opens";
  EXPECT_EQ(Find(region, "mrks/mark", 1).size, 54u - 8) << "the late marker";
  // Both streams had chunks in segment 0: one super-index entry each,
  // pointing at the standard index chunk the segment close wrote.
  for (int stream = 0; stream < 2; ++stream) {
    const auto indx = Data(Find(region, "hdrl/strl/indx", stream));
    ASSERT_EQ(indx.size(), 24u + 16);
    EXPECT_EQ(U32(indx, 4), 1u) << "nEntriesInUse";
    const uint64_t offset = U64(indx, 24);
    EXPECT_EQ(ReadChunkHeader(*File(), offset).id,
              stream == 0 ? "00ix" : "01ix");
    EXPECT_EQ(offset, Inspect().stream(stream).superIndex[0].qwOffset);
  }

  for (int frame = 8; frame < 16; ++frame) {
    ASSERT_EQ(WriteFrame(), 0);
  }
  region = Region();
  EXPECT_EQ(U32(Data(Find(region, "hdrl/odml/dmlh")), 0), 100u)
      << "the total frames as given";
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/indx", 0)), 4), 2u);
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/indx", 1)), 4), 1u)
      << "no audio in segment 1";
  ASSERT_EQ(writer->Close(16, 100), 0);
  const avi::AviReport report = avi::CheckAviStructure(*File());
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  EXPECT_EQ(report.markers.size(), 2u);
}

TEST_F(HeaderRegion, OnlyTheFinalMainHeaderHasTheIndexFlag) {
  // Hosts pass AVIF_HASINDEX, often with AVIF_MUSTUSEINDEX (0x20),
  // AVIF_ISINTERLEAVED and AVIF_TRUSTCKTYPE (0x800): the repair tells the
  // provisional header from the final one by the flag, so only Close
  // writes it.
  memory.largestFile = 0x7FFFFFFF;
  for (const uint32_t flags : {0x10u, 0x30u, 0x110u, 0x910u, 0x900u}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    writer = std::make_unique<Sandrel>();
    OpenWriter(MainHeader(10, flags));
    AddVideo(64, 48);
    ASSERT_EQ(WriteFrame(), 0);
    const auto avih = Data(Find(Region(), "hdrl/avih"));
    EXPECT_EQ(U32(avih, 12), flags & ~uint32_t{AVIF_HASINDEX});
    ASSERT_EQ(writer->Close(1, 0), 0);
    EXPECT_EQ(U32(Bytes(32 + 12, 4), 0), flags | AVIF_HASINDEX);
  }
}

TEST_F(HeaderRegion, AStreamOrMarkerAddedLaterReachesTheListsWithTheNextWrite) {
  StartRecording(100);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(WriteFrame(), 0);
  }
  ASSERT_EQ(writer->Write(1, audio.data(), 400, kWb, AVIIF_KEYFRAME), 0);
  writer->AddMarker(9, 0, "late", nullptr, nullptr, nullptr);
  AddVideo(32, 24);
  std::vector<std::string> paths = Paths(Region());
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "hdrl/strl"), 2)
      << "AddStream writes nothing";
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "mrks/mark"), 1)
      << "AddMarker writes nothing";

  ASSERT_EQ(WriteFrame(), 0);
  const std::vector<RegionChunk> region = Region();
  paths = Paths(region);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "hdrl/strl"), 3);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "mrks/mark"), 2);
  EXPECT_EQ(U32(Data(Find(region, "hdrl/avih")), 24), 3u) << "dwStreams";
  // The lengths as they stood when the segment began: a repair adds the
  // segment's chunks to them. The buffer sizes take the chunks so far.
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/strh", 0)), 32), 0u);
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/strh", 1)), 32), 0u);
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/strh", 0)), 36), kQuarterGiB);
  EXPECT_EQ(Inspect().stream(0).header.dwLength, 4u)
      << "the writer's own counts are unchanged";
  ASSERT_EQ(writer->Write(2, audio.data(), 400, kRegionDc, AVIIF_KEYFRAME), 0);
  ASSERT_EQ(writer->Close(4, 100), 0);
  const avi::AviReport report = avi::CheckAviStructure(*File());
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  EXPECT_EQ(report.markers.size(), 2u);
  EXPECT_EQ(ChunksOf(report, 2), 1u);
}

// After the first Write a stream or a marker is taken only while the region
// holds it by Close with every super index full; then Close always fits.
// A volume of 2 GiB segments and 10 expected frames allows 12 segments of
// 12 super-index entries per stream; with no room set aside for markers
// and streams to come, the spare room is then 6628 bytes.
TEST_F(HeaderRegion, LateStreamsAndMarkersAreTakenOnlyWhileTheRegionHoldsThem) {
  struct Case {
    const char *name;
    uint64_t largestFile;
    uint32_t lateFormat;
    bool taken;
  };
  const Case cases[] = {
      // 7148 bytes reserved, 212 used: 6844 format bytes fit exactly.
      {"one segment, exact fit", 0x7FFFFFFF, 6844, true},
      {"one segment, padded byte too many", 0x7FFFFFFF, 6845, false},
      {"one segment, 8000-byte format", 0x7FFFFFFF, 8000, false},
      // 84 + F + 32 + 12 * 16 <= 6628.
      {"segments, exact fit with a full super index", 1ull << 40, 6320, true},
      {"segments, too large for a full super index", 1ull << 40, 6322, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writer = std::make_unique<Sandrel>();
    memory.largestFile = c.largestFile;
    OpenWriterWithoutLaterRoom(MainHeader(10));
    AddVideo();
    ASSERT_EQ(writer->Write(0, dropped.data(), 16, kDc, AVIIF_KEYFRAME), 0);
    const std::vector<uint8_t> format(c.lateFormat, 0x44);
    AVIStreamHeader header = VideoHeader();
    header.fccType = Fcc("txts");
    int32_t number = -1;
    EXPECT_EQ(writer->AddStream(&number, &header, format.data(),
                                static_cast<int32_t>(format.size())),
              c.taken ? 0 : AVIERR_BADPARAM);
    EXPECT_EQ(number, c.taken ? 1 : -1);
    EXPECT_EQ(Inspect().mainHeader().dwStreams, c.taken ? 2u : 1u);
    // Once the room is gone, a marker is not kept either.
    writer->AddMarker(1, 0, "m", nullptr, nullptr, nullptr);
    EXPECT_EQ(Inspect().markerCount(), c.taken ? 0u : 1u);
    // Every stream gets chunks in every segment the volume allows, so each
    // super index fills up.
    int32_t written = 0;
    while (written < 200 && WriteFrame() == 0) {
      ++written;
      if (c.taken) {
        ASSERT_EQ(writer->Write(1, dropped.data(), 8, TwoCC("tx"), 0), 0);
      }
    }
    if (c.largestFile > 0x7FFFFFFF) {
      EXPECT_EQ(Inspect().stream(0).superIndexCount,
                Inspect().superIndexCapacity())
          << "the super index is full";
    }
    ASSERT_EQ(writer->Close(1 + static_cast<uint32_t>(written), 0), 0);
    const avi::AviReport report = avi::CheckAviStructure(*File());
    EXPECT_TRUE(report.errors.empty()) << report.ErrorText();
    EXPECT_EQ(report.streams.size(), c.taken ? 2u : 1u);
    EXPECT_EQ(report.markers.size(), c.taken ? 0u : 1u);
  }
}

} // namespace
} // namespace sandrel::test
