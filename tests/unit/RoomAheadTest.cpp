// Room reserved ahead on a volume of bounded room (the in-memory files):
// the volume refuses the chunk that would not fit before any of it is
// written, Close finishes the file with exactly the acknowledged chunks and
// gives the room back; a file system that cannot reserve is asked once;
// and the room is taken in few, large steps.
#include <gtest/gtest.h>

#include <string>

#include "support/ForwardingFiles.h"
#include "support/WriterFixture.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

// The ranges the writer asks the file services to reserve.
class ReserveLog final : public ForwardingFiles {
public:
  using ForwardingFiles::ForwardingFiles;
  host::Room ReserveRoom(host::Handle file, uint64_t offset,
                         uint64_t length) override {
    asked.emplace_back(offset, offset + length);
    return ForwardingFiles::ReserveRoom(file, offset, length);
  }
  std::vector<std::pair<uint64_t, uint64_t>> asked;
};

class RoomAhead : public WriterFixture {
protected:
  // Chunk n of size bytes, its bytes telling n apart.
  static std::vector<uint8_t> Chunk(uint32_t n, uint32_t size) {
    std::vector<uint8_t> chunk(size);
    for (uint32_t i = 0; i < size; ++i) {
      chunk[i] = static_cast<uint8_t>(i * 7 + n * 13);
    }
    return chunk;
  }
  // Writes chunk n of size to stream 0; true when Write returned 0.
  bool WriteChunk(uint32_t n, uint32_t size) {
    const std::vector<uint8_t> chunk = Chunk(n, size);
    return writer->Write(0, chunk.data(), size, 0x6364, AVIIF_KEYFRAME) == 0;
  }
  // The file holds exactly chunks 0 to count - 1 with these sizes.
  void ExpectChunks(const std::vector<uint32_t> &sizes) {
    const avi::AviReport report = avi::CheckAviStructure(*File());
    ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
    ASSERT_EQ(report.streams.size(), 1u);
    const auto &chunks = report.streams[0].chunks;
    ASSERT_EQ(chunks.size(), sizes.size());
    for (uint32_t n = 0; n < sizes.size(); ++n) {
      ASSERT_EQ(chunks[n].size, sizes[n]) << "chunk " << n;
      EXPECT_EQ(Bytes(chunks[n].offset + 8, sizes[n]), Chunk(n, sizes[n]))
          << "chunk " << n;
    }
  }
};

TEST_F(RoomAhead, FullVolumeCostsNoAcknowledgedChunk) {
  for (const uint32_t chunkBytes : {9000u, 58000u, 230000u}) {
    SCOPED_TRACE(std::to_string(chunkBytes) + "-byte chunks");
    memory.volumeBytes = uint64_t{4} << 20;
    writer = std::make_unique<Sandrel>();
    OpenWriter(MainHeader(100000));
    AddVideo(320, 240);
    std::vector<uint32_t> sizes;
    int refusals = 0;
    for (uint32_t n = 0; refusals < 6 && n < 2000; ++n) {
      // After the first refusal every other chunk is small.
      const uint32_t size =
          refusals != 0 && n % 2 == 0 ? chunkBytes / 10 : chunkBytes;
      const uint64_t sizeBefore = File()->Size();
      if (WriteChunk(static_cast<uint32_t>(sizes.size()), size)) {
        sizes.push_back(size);
        continue;
      }
      ++refusals;
      // Refused before any of it was written, for want of room.
      EXPECT_EQ(File()->Size(), sizeBefore);
      EXPECT_EQ(SandrelLastError().operation, uint32_t{SANDREL_OP_RESERVE});
    }
    ASSERT_EQ(refusals, 6) << "the volume never filled";
    ASSERT_GT(sizes.size(), 4u);
    EXPECT_LT(memory.FreeBytes(), uint64_t{chunkBytes} + 64 * 1024)
        << "the volume was refused while it had room";
    ASSERT_EQ(writer->Close(static_cast<uint32_t>(sizes.size()), 0), 0);
    ExpectChunks(sizes);
    // The file takes no room past its last byte.
    EXPECT_EQ(File()->Allocated(), (File()->Size() + 4095) / 4096 * 4096);
    memory.volumeBytes.reset();
  }
}

// Where the file system cannot reserve, the writer asks once and writes as
// it always did.
TEST_F(RoomAhead, FileSystemThatCannotReserveIsAskedOnce) {
  memory.reservesRoom = false;
  OpenWriter(MainHeader(100));
  AddVideo(320, 240);
  for (uint32_t n = 0; n < 300; ++n) {
    ASSERT_TRUE(WriteChunk(n, 230000));
  }
  EXPECT_EQ(faults.Calls(FileOp::Reserve), 1u);
  ASSERT_EQ(writer->Close(300, 0), 0);
  EXPECT_EQ(faults.Calls(FileOp::Truncate), 0u);
}

TEST_F(RoomAhead, ReservedInLargeStepsAheadOfEveryWrite) {
  ReserveLog log(faults);
  host::ScopedFiles logged(log);
  OpenWriter(MainHeader(100000));
  AddVideo(320, 240);
  for (uint32_t n = 0; n < 1000; ++n) { // 58 MB, past a segment
    ASSERT_TRUE(WriteChunk(n, 58000));
    // Everything Close would write with the chunks so far is held.
    EXPECT_GE(File()->ReservedEnd(), File()->Size() + 16 * n + 8);
  }
  EXPECT_LE(faults.Calls(FileOp::Reserve), 6u);
  // Each step asks for the room past what is held, never again from the
  // file's start (file systems walk the whole range of a request).
  ASSERT_FALSE(log.asked.empty());
  EXPECT_EQ(log.asked[0].first, 0u);
  for (size_t i = 1; i < log.asked.size(); ++i) {
    EXPECT_EQ(log.asked[i].first, log.asked[i - 1].second) << "step " << i;
  }
  ASSERT_EQ(writer->Close(1000, 0), 0);
  EXPECT_EQ(File()->ReservedEnd(), 0u) << "Close gave the room back";
}

// A recording that announces no length on a large volume reserves a header
// region of tens of megabytes for its super indexes; only its start (the
// lists and the room to come) and its end (where a copy of the lists goes
// while they are rewritten) are reserved on the volume, and the file is
// finished all the same.
TEST_F(RoomAhead, UnwrittenFillerOfTheHeaderRegionTakesNoRoom) {
  ReserveLog log(faults);
  host::ScopedFiles logged(log);
  memory.largestFile = 1ull << 44;
  OpenWriter(MainHeader(0xFFFFFFFF));
  AddVideo(320, 240);
  for (uint32_t n = 0; n < 100; ++n) {
    ASSERT_TRUE(WriteChunk(n, 768));
  }
  const uint64_t reserve = Inspect().headerReserve();
  ASSERT_GT(reserve, 30u << 20);
  uint64_t regionReserved = 0;
  for (const auto &[from, to] : log.asked) {
    regionReserved += std::min(to, reserve) - std::min(from, reserve);
  }
  EXPECT_LT(regionReserved, 4u << 20);
  ASSERT_EQ(writer->Close(100, 0), 0);
  std::vector<uint32_t> sizes(100, 768);
  ExpectChunks(sizes);
}

TEST_F(RoomAhead, RefusedReservationIsTriedAgainByTheNextWrite) {
  OpenWriter(MainHeader(100));
  AddVideo(320, 240);
  faults.FailFrom(FileOp::Reserve, 1);
  EXPECT_FALSE(WriteChunk(0, 58000));
  EXPECT_EQ(File()->Size(), 0u) << "nothing of the first Write is in the file";
  faults.Reset();
  ASSERT_TRUE(WriteChunk(0, 58000));
  // The volume refused a step: each Write asks for just what it needs, and
  // a refusal of that refuses that chunk alone.
  EXPECT_EQ(faults.Calls(FileOp::Reserve), 2u);
  faults.FailCall(FileOp::Reserve, 2);
  EXPECT_TRUE(WriteChunk(1, 58000));
  EXPECT_FALSE(WriteChunk(2, 58000));
  EXPECT_TRUE(WriteChunk(2, 58000));
  ASSERT_EQ(writer->Close(3, 0), 0);
  ExpectChunks({58000, 58000, 58000});
}

} // namespace
} // namespace sandrel::test
