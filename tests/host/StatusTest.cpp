// Status during a file of several segments held in memory without its
// data bytes: bytes so far, chunks per stream, the segment and the
// segments allowed, against what the test itself wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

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
      // Audio chunks of two sizes behind every third frame.
      if (frame % 3 == 0) {
        for (uint32_t bytes : {4004u, 4000u}) {
          ASSERT_EQ(
              writer->Write(1, payload.data(), bytes, kAudioChunk, kKeyFrame),
              0);
          ++audio;
          audioBlocks += bytes / Pcm().nBlockAlign;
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

// The record carries its size: the writer fills no more than it, and a
// record without one (a host built against the header before it, whose
// 224-byte record began with the state and which it zeroed) is refused
// with nothing written.
TEST_F(Status, FillsNoMoreThanTheRecordsSize) {
  EXPECT_EQ(SandrelStatus{}.structSize, sizeof(SandrelStatus))
      << "C++ sets the size itself";
  OpenWriter(MainHeader(100));
  AddVideo();
  constexpr size_t kOldRecordBytes = 224;
  constexpr uint8_t kUntouched = 0xAB;
  struct Case {
    const char *name;
    uint32_t structSize;
    int32_t result;
    size_t filled; // bytes the writer may change
  };
  const Case cases[] = {
      {"an old host's record, zeroed", 0, AVIERR_BADPARAM, 0},
      {"a size below the first version", SANDREL_STATUS_FIRST_SIZE - 8,
       AVIERR_BADPARAM, 0},
      {"the first version", SANDREL_STATUS_FIRST_SIZE, 0,
       SANDREL_STATUS_FIRST_SIZE},
      {"a later, longer version", 400, 0, sizeof(SandrelStatus)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    alignas(SandrelStatus) uint8_t bytes[512];
    std::memset(bytes, kUntouched, sizeof bytes);
    if (c.structSize == 0) {
      std::memset(bytes, 0, kOldRecordBytes);
    } else {
      std::memcpy(bytes, &c.structSize, sizeof c.structSize);
    }
    uint8_t before[sizeof bytes];
    std::memcpy(before, bytes, sizeof bytes);
    SandrelClearError();
    EXPECT_EQ(writer->Status(reinterpret_cast<SandrelStatus *>(bytes)),
              c.result);
    for (size_t i = c.filled; i < sizeof bytes; ++i) {
      ASSERT_EQ(bytes[i], before[i]) << "byte " << i << " was written";
    }
    if (c.result != 0) {
      EXPECT_EQ(SandrelLastError().operation, SANDREL_OP_BAD_ARGUMENT);
      EXPECT_NE(std::string(SandrelLastError().message).find("structSize"),
                std::string::npos);
      continue;
    }
    SandrelStatus status;
    std::memcpy(&status, bytes, sizeof status);
    EXPECT_EQ(status.structSize, c.structSize);
    EXPECT_EQ(status.state, uint32_t{SANDREL_STATE_OPEN});
    EXPECT_EQ(status.streams, 1u);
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
  // The refused Write closed the only segment and wrote its entries out as
  // 'idx1'; they are counted from there, and nothing more fits.
  EXPECT_EQ(status.chunks[0], 3u);
  EXPECT_EQ(status.limit, uint32_t{SANDREL_LIMIT_SEGMENTS});
  EXPECT_LT(status.bytesLeft, uint64_t{kQuarterGiB});
}

// A host that writes while Status says the next chunk fits meets no
// refusal, whatever the limit: the segments allowed, the largest file, or
// the room of a volume that filled up; and Status does not stop it long
// before the refusal would come.
TEST_F(Status, BytesLeftWarnBeforeEveryLimit) {
  struct Case {
    const char *name;
    uint64_t largestFile;
    uint32_t totalFrames;
    std::optional<uint64_t> volumeBytes;
    uint32_t chunkBytes;
    uint32_t limit; // what Status names when the refusal comes
  };
  const Case cases[] = {
      {"largest file of 3 GiB",
       3ull << 30,
       100,
       {},
       kQuarterGiB / 4,
       SANDREL_LIMIT_FILE_SIZE},
      {"one segment of 1 GiB",
       1ull << 30,
       100,
       {},
       kQuarterGiB / 4,
       SANDREL_LIMIT_SEGMENTS},
      {"two segments for dwTotalFrames 0",
       1ull << 40,
       0,
       {},
       kQuarterGiB / 4,
       SANDREL_LIMIT_SEGMENTS},
      {"a volume of 48 MiB", 1ull << 40, 100, 48ull << 20, 230000,
       SANDREL_LIMIT_VOLUME_ROOM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    memory.largestFile = c.largestFile;
    memory.volumeBytes = c.volumeBytes;
    writer = std::make_unique<Sandrel>();
    OpenWriter(MainHeader(c.totalFrames));
    AddVideo();
    // A chunk takes its size, 32 bytes and, once in 1983, 16 KB more.
    const uint64_t takes = uint64_t{c.chunkBytes} + 32 + 16384;
    uint64_t chunks = 0;
    SandrelStatus status = Now();
    while (status.bytesLeft >= takes) {
      ASSERT_EQ(writer->Write(0, payload.data(), c.chunkBytes,
                              kCompressedVideoChunk, kKeyFrame),
                0)
          << "refused after " << chunks << " chunks though Status said "
          << status.bytesLeft << " bytes were left";
      ++chunks;
      status = Now();
      ASSERT_LE(status.segmentBytesLeft, status.bytesLeft);
      ASSERT_LE(status.segment, status.segmentsAllowed - 1);
    }
    EXPECT_GT(chunks, 10u);
    EXPECT_EQ(status.limit, c.limit);
    // Where the host stopped, the file could take little more.
    uint64_t more = 0;
    while (writer->Write(0, payload.data(), c.chunkBytes, kCompressedVideoChunk,
                         kKeyFrame) == 0) {
      ++more;
    }
    EXPECT_LE(more, 2u) << "Status stopped the host early";
    EXPECT_EQ(Now().chunks[0], chunks + more);
    EXPECT_EQ(writer->Close(static_cast<uint32_t>(chunks + more), 0), 0);
  }
}
} // namespace
} // namespace sandrel::test
