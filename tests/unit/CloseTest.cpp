// Close: the final header region, the first RIFF's size, and the release
// of everything the writer holds on every path.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "support/FailingNew.h"
#include "support/RiffRead.h"
#include "support/WriterFixture.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint16_t kDc = 0x6364;
constexpr uint16_t kWb = 0x6277;

// Each test judges Close twice: by its result and what the writer still holds, then by the file,
// which CheckAviStructure parses afresh from the in-memory copy.
class Close : public WriterFixture {
protected:
  void SetUp() override { memory.largestFile = 0x7FFFFFFF; }
  avi::AviReport Check() const { return avi::CheckAviStructure(*File()); }
  // Call this after Close, while the writer object still exists. The first two counts come from
  // the test host and find a handle or block that was lost; the last two look into the writer and
  // find markers it kept or a closed handle it did not forget.
  void ExpectAllReleased() {
    EXPECT_EQ(memory.OpenHandles(), 0u);
    EXPECT_EQ(heap.Outstanding(), 0);
    EXPECT_EQ(Inspect().markerCount(), 0u);
    EXPECT_EQ(Inspect().file(), INVALID_HANDLE_VALUE);
  }
  std::vector<uint8_t> frame = std::vector<uint8_t>(300, 0x11);
};

TEST_F(Close, CountsOfZeroOnlyCloseTheFile) {
  OpenWriter();
  AddVideo();
  writer->AddMarker(1, 0, "kept out", nullptr, nullptr, nullptr);
  ASSERT_EQ(writer->Write(0, frame.data(), 300, kDc, AVIIF_KEYFRAME), 0);
  // Taken after the Write and compared with the whole file after Close, so that even one changed
  // header byte fails the test.
  const std::vector<uint8_t> before = Bytes();
  EXPECT_EQ(writer->Close(0, 0), 0);
  EXPECT_EQ(Bytes(), before) << "the first RIFF keeps its form type JUNQ";
  EXPECT_EQ(Tag(before, 8), "JUNQ");
  ExpectAllReleased();
}

// A recording in which no chunk was written ends as a finished AVI file of
// its streams without frames (readers open it; an empty file they do not),
// whatever the counts, for nothing holds what they would count.
TEST_F(Close, WithoutAChunkFinishesAFileWithoutFrames) {
  struct Case {
    const char *name;
    int streams; // 0, video, video and audio
    bool refusedWrite;
    uint32_t frameCount, sampleCount;
  };
  const Case cases[] = {
      {"right after Open", 0, false, 0, 0},
      {"a video stream, counts of 0", 1, false, 0, 0},
      {"a video stream, counts given", 1, false, 5, 0},
      {"video and audio after a refused Write", 2, true, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writer = std::make_unique<Sandrel>();
    // The header announces 7 frames, so that the check for 0 total frames below proves that the
    // announced number is replaced.
    OpenWriter(MainHeader(7));
    if (c.streams >= 1) {
      AddVideo();
    }
    if (c.streams >= 2) {
      AddAudio();
      writer->AddMarker(0, 0, "Start", nullptr, nullptr, nullptr);
    }
    if (c.refusedWrite) {
      // Stream 5 was never added, so this Write is refused before a chunk exists, and Close must
      // still treat the recording as one without chunks.
      ASSERT_EQ(writer->Write(5, frame.data(), 4, kDc, 0), AVIERR_BADPARAM);
    }
    EXPECT_EQ(writer->Close(c.frameCount, c.sampleCount), 0);
    ExpectAllReleased();
    const avi::AviReport report = Check();
    EXPECT_TRUE(report.errors.empty()) << report.ErrorText();
    EXPECT_FALSE(report.unfinished);
    ASSERT_EQ(report.segments.size(), 1u);
    EXPECT_EQ(report.segments[0].form, avi::Fourcc("AVI "));
    EXPECT_EQ(report.segments[0].dataChunks, 0u);
    ASSERT_EQ(report.streams.size(), static_cast<size_t>(c.streams));
    for (const avi::StreamInfo &stream : report.streams) {
      // One case gives Close 5 frames, yet the length must be 0 because no chunk backs that count.
      EXPECT_EQ(stream.header.length, 0u);
    }
    EXPECT_EQ(report.main.totalFrames, 0u);
    EXPECT_EQ(report.markers.size(), c.streams >= 2 ? 1u : 0u);
  }
}

TEST_F(Close, SingleSegmentFileLayout) {
  OpenWriter(MainHeader(0));
  AddVideo(64, 48);
  AddAudio(Pcm(44100, 2, 16));
  writer->AddMarker(1000, 0, "Intro", nullptr, nullptr, nullptr);
  writer->AddMarker(500, 250, "Two", "comment", "http://example.invalid", "t");
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(writer->Write(0, frame.data(), 300, kDc, AVIIF_KEYFRAME), 0);
    ASSERT_EQ(writer->Write(1, frame.data(), 100, kWb, AVIIF_KEYFRAME), 0);
  }
  const uint32_t reserve = Inspect().headerReserve();
  // The four audio chunks hold 400 bytes, and at 4 bytes per 16-bit stereo sample that is the 100
  // samples given here.
  ASSERT_EQ(writer->Close(4, 100), 0);
  ExpectAllReleased();

  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_EQ(report.segments.size(), 1u);
  EXPECT_EQ(report.segments[0].form, avi::Fourcc("AVI "));
  EXPECT_EQ(report.segments[0].end, File()->Size());
  EXPECT_FALSE(report.hasOdml);
  EXPECT_FALSE(report.streams[0].hasSuperIndex);
  EXPECT_EQ(report.headerRegionEnd, reserve);
  EXPECT_EQ(report.fillerId, avi::Fourcc("JUNQ"));
  // The filler takes up what the header lists leave free: its 8-byte header and its body together
  // must reach exactly to the end of the reserved region.
  EXPECT_EQ(report.fillerOffset + 8 + report.fillerSize, reserve);
  EXPECT_EQ(report.main.flags & AVIF_HASINDEX, uint32_t{AVIF_HASINDEX});
  EXPECT_EQ(report.main.streams, 2u);
  EXPECT_EQ(report.main.width, 64u);
  EXPECT_EQ(report.main.totalFrames, 4u);
  // The main header gets the largest chunk of the whole file, while each stream header below gets
  // the largest of its own stream, 300 and 100.
  EXPECT_EQ(report.main.suggestedBufferSize, 300u);
  EXPECT_EQ(report.streams[0].header.length, 4u);
  EXPECT_EQ(report.streams[1].header.length, 100u);
  EXPECT_EQ(report.streams[0].header.suggestedBufferSize, 300u);
  EXPECT_EQ(report.streams[1].header.suggestedBufferSize, 100u);
  ASSERT_TRUE(report.hasMarkerList);
  ASSERT_EQ(report.markers.size(), 2u);
  EXPECT_EQ(report.markers[0].time, 1000);
  EXPECT_EQ(report.markers[0].chapter, "Intro");
  // A duration of 0 in AddMarker means that none is stored.
  EXPECT_FALSE(report.markers[0].duration.has_value());
  EXPECT_EQ(report.markers[1].time, 500) << "in the order added";
  EXPECT_EQ(report.markers[1].duration, 250);
  EXPECT_EQ(report.markers[1].comment, "comment");
  EXPECT_EQ(report.markers[1].href, "http://example.invalid");
  EXPECT_EQ(report.markers[1].target, "t");
}

TEST_F(Close, MainHeaderAndLengthsFromTheCounts) {
  struct Case {
    const char *name;
    std::vector<std::string> streams; // "vids", "auds" or "txts"
    uint32_t frameCount, sampleCount;
    // Both values follow from the type of stream 0. Video gives 1001 * 1000000 / 30000 = 33366.6,
    // cut to 33366, and the frame count as total. With audio first a frame is 1000 microseconds
    // and the total is the playing time in that unit: 48000 samples at 48000 Hz last one second,
    // so 1000. Text at 15 a second gives 66666, and the total stays at the 1234 announced to Open.
    uint32_t microSecPerFrame, totalFrames;
    // The counts given to Close reach only some streams. In the first case stream 0 takes the
    // frame count and the audio after it the sample count, while the second video stream gets 2
    // for what was written to it. With audio first the 77 frames become no stream's length, and
    // with text first neither 9 does.
    std::vector<uint32_t> lengths;
  };
  // Video at 30000/1001, audio at 48000 Hz stereo (4 bytes a sample).
  const Case cases[] = {
      {"video and audio",
       {"vids", "auds", "vids"},
       300,
       441000,
       33366,
       300,
       {300, 441000, 2}},
      {"audio first", {"auds", "vids"}, 77, 48000, 1000, 1000, {48000, 2}},
      {"neither first", {"txts", "auds"}, 9, 9, 66666, 1234, {2, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writer = std::make_unique<Sandrel>();
    OpenWriter(MainHeader(1234));
    for (const std::string &type : c.streams) {
      if (type == "auds") {
        AddAudio(Pcm(48000, 2, 16));
      } else {
        AVIStreamHeader header = VideoHeader(30000, 1001);
        if (type == "txts") {
          header.fccType = Fcc("txts");
          header.dwRate = 15;
          header.dwScale = 1;
        }
        const BITMAPINFOHEADER format = Bitmap(8, 8);
        ASSERT_EQ(writer->AddStream(nullptr, &header, &format, sizeof format),
                  0);
      }
    }
    // Every stream gets two chunks of 4 bytes, which is one stereo sample each, so a length of 2
    // in the table stands for what was written.
    for (int32_t s = 0; s < static_cast<int32_t>(c.streams.size()); ++s) {
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(writer->Write(s, frame.data(), 4,
                                c.streams[s] == "auds" ? kWb : kDc,
                                AVIIF_KEYFRAME),
                  0);
      }
    }
    ASSERT_EQ(writer->Close(c.frameCount, c.sampleCount), 0);
    const avi::AviReport report = Check();
    ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
    EXPECT_EQ(report.main.microSecPerFrame, c.microSecPerFrame);
    EXPECT_EQ(report.main.totalFrames, c.totalFrames);
    for (size_t s = 0; s < c.lengths.size(); ++s) {
      EXPECT_EQ(report.streams[s].header.length, c.lengths[s])
          << "stream " << s;
    }
  }
}

TEST_F(Close, StreamHeaderCarriesTheFrameRectangleAsSixteenBitValues) {
  OpenWriter();
  AVIStreamHeader header = VideoHeader();
  header.rcFrame = {10, 20, 650, 500};
  const BITMAPINFOHEADER format = Bitmap(640, 480);
  ASSERT_EQ(writer->AddStream(nullptr, &header, &format, sizeof format), 0);
  header.rcFrame = {-5, 0, 70000, -70000}; // clamped to the 16-bit range
  ASSERT_EQ(writer->AddStream(nullptr, &header, &format, sizeof format), 0);
  ASSERT_EQ(writer->Write(0, frame.data(), 4, kDc, 0), 0);
  ASSERT_EQ(writer->Close(1, 0), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  const int16_t *first = report.streams[0].header.frame;
  EXPECT_EQ(std::vector<int16_t>(first, first + 4),
            (std::vector<int16_t>{10, 20, 650, 500}));
  const int16_t *second = report.streams[1].header.frame;
  EXPECT_EQ(std::vector<int16_t>(second, second + 4),
            (std::vector<int16_t>{-5, 0, 32767, -32768}));
  // The stream header has 48 bytes of other fields and then four 16-bit values, 48 + 8 = 56;
  // 32-bit rectangle members would make it 64.
  EXPECT_EQ(report.streams[0].strhSize, 56u);
}

TEST_F(Close, OddFormatBlockIsPaddedInsideItsList) {
  OpenWriter();
  std::vector<uint8_t> format(41, 0x42);
  const AVIStreamHeader header = VideoHeader();
  ASSERT_EQ(writer->AddStream(nullptr, &header, format.data(), 41), 0);
  ASSERT_EQ(writer->Write(0, frame.data(), 4, kDc, 0), 0);
  ASSERT_EQ(writer->Close(1, 0), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  EXPECT_EQ(report.streams[0].format, format);
  // 'strl' list at 88: 12 + 64 ('strh') + 8 + 41 + 1 ('strf' and pad).
  const ChunkHeader strl = ReadChunkHeader(*File(), 88);
  EXPECT_EQ(strl.type, "strl");
  // The list's size counts the pad byte, hence 42, while the 'strf' size checked next stays 41, as
  // a RIFF chunk's own size leaves its pad out.
  EXPECT_EQ(strl.size, 4u + 64 + 8 + 42);
  EXPECT_EQ(ReadU32(*File(), 88 + 12 + 64 + 4), 41u);
  EXPECT_EQ(ReadBytes(*File(), 88 + 12 + 64 + 8 + 41, 1),
            std::vector<uint8_t>{0});
}

// With one stream of 40 format bytes, no index room and no room set aside
// for markers and streams to come, the region has 6992 + 116 + 40 bytes and the headers take 88 + 124: markers added after
// the first Write may use 6928 bytes of it, a 'mrks' list of 12 + P bytes.
// One that would not fit is not kept, so Close always fits.
TEST_F(Close, MarkersAddedLateUseTheSpareRoomUpToTheLastByte) {
  // The first length makes a marker of 48 + 6867 + 1 = 6916 bytes and a list of 12 + 6916 = 6928,
  // exactly the spare room; the second needs 6930 and is refused.
  for (const size_t chapterLength : {6867u, 6869u}) {
    SCOPED_TRACE(chapterLength);
    writer = std::make_unique<Sandrel>();
    OpenWriterWithoutLaterRoom();
    AddVideo();
    ASSERT_EQ(writer->Write(0, frame.data(), 4, kDc, 0), 0);
    const std::string chapter(chapterLength,
                              'c'); // marker of 48 + length + 1 bytes
    writer->AddMarker(0, 0, chapter.c_str(), nullptr, nullptr, nullptr);
    const bool fits = chapterLength == 6867;
    EXPECT_EQ(Inspect().markerCount(), fits ? 1u : 0u);
    const uint32_t reserve = Inspect().headerReserve();
    ASSERT_EQ(writer->Close(1, 0), 0);
    const avi::AviReport report = Check();
    ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
    EXPECT_EQ(report.hasMarkerList, fits);
    EXPECT_EQ(report.fillerOffset + 8 + report.fillerSize, reserve);
    if (fits) {
      // At the exact fit the filler shrinks to its bare 8-byte header: 7148 bytes of region less
      // 212 of headers, 6928 of markers and these 8 leave nothing.
      EXPECT_EQ(report.fillerSize, 0u);
      ASSERT_EQ(report.markers.size(), 1u);
      EXPECT_EQ(report.markers[0].chapter, chapter);
    }
    ExpectAllReleased();
  }
}

TEST_F(Close, FailuresAfterTheSegmentCloseAreReported) {
  OpenWriter();
  AddVideo();
  ASSERT_EQ(writer->Write(0, frame.data(), 4, kDc, 0), 0);
  // Closing the segment takes writes for 'movi', 'idx1' (header, table)
  // and the RIFF size; the next write is the first of the header region.
  faults.FailCall(FileOp::Write, 5);
  EXPECT_EQ(writer->Close(1, 0), AVIERR_FILEWRITE);
  ExpectAllReleased();
  EXPECT_EQ(Tag(Bytes(0, 12), 8), "JUNQ")
      << "a file that Close failed on is never taken for finished";
}

TEST_F(Close, FailedCloseOfTheHandleIsReportedOnBothPaths) {
  // With 0 frames Close takes the short way that only closes the handle, with 1 it finishes the
  // file first; the failing handle close must surface on both.
  for (uint32_t frames : {0u, 1u}) {
    writer = std::make_unique<Sandrel>();
    OpenWriter();
    AddVideo();
    ASSERT_EQ(writer->Write(0, frame.data(), 4, kDc, 0), 0);
    faults.FailCall(FileOp::Close, 1);
    EXPECT_EQ(writer->Close(frames, 0), AVIERR_FILEWRITE) << frames;
    ExpectAllReleased();
  }
}

TEST_F(Close, AllocationFailureForTheMarkerPayloadStillReleasesEverything) {
  OpenWriter();
  AddVideo();
  writer->AddMarker(1, 0, "chapter", nullptr, nullptr, nullptr);
  ASSERT_EQ(writer->Write(0, frame.data(), 4, kDc, 0), 0);
  {
    // The first allocation inside Close fails. The block ends the failing before ExpectAllReleased
    // runs, so that the checks may allocate again.
    ScopedFailingNew failing(1);
    // The failure leaves Close as an exception and not as a result code, so the handle and the
    // markers must be released on the exception's way out.
    EXPECT_THROW(writer->Close(1, 0), std::bad_alloc);
  }
  ExpectAllReleased();
}

TEST_F(Close, AllocationFailureInAddMarkerAddsNoMarker) {
  // No file is open here, as markers may be added before Open. Each k has to throw, so the test
  // also relies on AddMarker making at least four allocations for these two texts; with fewer, the
  // last pass would succeed and add a marker.
  for (uint64_t k = 1; k <= 4; ++k) {
    ScopedFailingNew failing(k);
    EXPECT_THROW(
        writer->AddMarker(1, 0, "chapter", "comment", nullptr, nullptr),
        std::bad_alloc)
        << k;
  }
  // One writer serves all passes, so a marker left behind by any of them shows in this count.
  EXPECT_EQ(Inspect().markerCount(), 0u);
}

} // namespace
} // namespace sandrel::test
