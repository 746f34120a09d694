// Status during a file of several segments held in memory without its
// data bytes: bytes so far, chunks per stream, the segment and the
// segments allowed, against what the test itself wrote.
#include <gtest/gtest.h>

#include "SandrelStreams.h"
#include "support/WriterFixture.h"

namespace sandrel::test {
namespace {

constexpr uint32_t kQuarterGiB = 1u << 28;

class Status : public WriterFixture {
protected:
  void SetUp() override {
    memory.largestFile = 1ull << 40;
    memory.DropWritesFrom(payload.data(), payload.size());
  }
  SandrelStatus Now() const {
    SandrelStatus status{};
    EXPECT_EQ(writer->Status(&status), 0);
    return status;
  }
  // The file's length as the writer sees it: a chunk of odd size is
  // followed by its pad byte, which the next chunk's header passes over.
  uint64_t FileLength() const { return (File()->Size() + 1) & ~uint64_t{1}; }

  std::vector<uint8_t> payload = std::vector<uint8_t>(64, 0x5A);
};

TEST_F(Status, FollowsAFileOfSeveralSegments) {
  for (const uint32_t flags : {0u, kAviInterleaved}) {
    SCOPED_TRACE(flags != 0 ? "interleaved" : "not interleaved");
    writer = std::make_unique<Sandrel>();
    EXPECT_EQ(Now().state, uint32_t{SANDREL_STATE_NOT_OPEN});

    OpenWriter(MainHeader(100, flags));
    AddVideo();
    AddAudio();
    SandrelStatus status = Now();
    EXPECT_EQ(status.state, uint32_t{SANDREL_STATE_OPEN});
    EXPECT_EQ(status.streams, 2u);
    EXPECT_EQ(status.bytesWritten, 0u);
    EXPECT_EQ(status.segment, 0u);
    // min((2^40 >> 31) * 2 + 2, 100 frames) + 2 segments.
    EXPECT_EQ(status.segmentsAllowed, 102u);
    EXPECT_EQ(status.segmentLimit, 0x80000000u);
    EXPECT_EQ(status.segmentBytesLeft, 0x80000000u);

    uint32_t video = 0, audio = 0, audioBlocks = 0, lastSegment = 0,
             segmentsSeen = 1;
    for (int frame = 0; frame < 20; ++frame) {
      ASSERT_EQ(writer->Write(0, payload.data(), kQuarterGiB,
                              kCompressedVideoChunk, kKeyFrame),
                0);
      ++video;
      // Audio chunks of odd and even sizes behind every third frame.
      if (frame % 3 == 0) {
        for (uint32_t bytes : {4001u, 4000u}) {
          ASSERT_EQ(
              writer->Write(1, payload.data(), bytes, kAudioChunk, kKeyFrame),
              0);
          ++audio;
          audioBlocks += bytes / Pcm().nBlockAlign; // a torn block counts not
        }
      }
      status = Now();
      EXPECT_EQ(status.chunks[0], video) << "frame " << frame;
      EXPECT_EQ(status.chunks[1], audio) << "frame " << frame;
      EXPECT_EQ(status.lengths[0], video) << "frame " << frame;
      EXPECT_EQ(status.lengths[1], audioBlocks) << "frame " << frame;
      EXPECT_EQ(status.bytesWritten, FileLength()) << "frame " << frame;
      EXPECT_GE(status.segment, lastSegment);
      if (status.segment != lastSegment) {
        ++segmentsSeen;
        lastSegment = status.segment;
      }
      EXPECT_LT(status.segmentBytesLeft, 0x80000000u);
    }
    // Seven quarter-GiB frames fill a segment: 20 frames take three.
    EXPECT_EQ(segmentsSeen, 3u);
    EXPECT_EQ(lastSegment, 2u);

    ASSERT_EQ(writer->Close(20, 0), 0);
    status = Now();
    EXPECT_EQ(status.state, uint32_t{SANDREL_STATE_FINISHED});
    EXPECT_EQ(status.chunks[0], 0u) << "nothing is held after Close";
  }
}

TEST_F(Status, ShowsTheLastSegmentBeforeTheLimitRefusesAWrite) {
  // A header without a frame count allows two segments.
  OpenWriter(MainHeader(0));
  AddVideo();
  EXPECT_EQ(Now().segmentsAllowed, 2u);
  uint32_t written = 0;
  int32_t result = 0;
  while (written < 100) {
    result = writer->Write(0, payload.data(), kQuarterGiB,
                           kCompressedVideoChunk, kKeyFrame);
    if (result != 0) {
      break;
    }
    ++written;
    const SandrelStatus status = Now();
    ASSERT_EQ(status.chunks[0], written);
    ASSERT_LT(status.segment, status.segmentsAllowed);
  }
  EXPECT_EQ(result, AVIERR_FILEWRITE);
  EXPECT_EQ(written, 14u) << "seven frames a segment";
  EXPECT_EQ(writer->Status(nullptr), AVIERR_BADPARAM);
}

TEST_F(Status, SingleSegmentFileAtItsLimit) {
  // A volume of 1 GiB: one segment, which three quarter-GiB frames fill.
  memory.largestFile = 1ull << 30;
  OpenWriter(MainHeader(100));
  AddVideo();
  EXPECT_EQ(Now().segmentsAllowed, 1u);
  uint32_t written = 0;
  while (writer->Write(0, payload.data(), kQuarterGiB, kCompressedVideoChunk,
                       kKeyFrame) == 0) {
    ++written;
  }
  EXPECT_EQ(written, 3u);
  const SandrelStatus status = Now();
  EXPECT_EQ(status.state, uint32_t{SANDREL_STATE_OPEN});
  EXPECT_EQ(status.segment, 0u);
  // As SandrelStatus.h says: the refused Write closed the only segment and
  // wrote its entries out as 'idx1', so no count of them is held.
  EXPECT_EQ(status.chunks[0], 0u);
}

} // namespace
} // namespace sandrel::test
