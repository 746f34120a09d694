// A Write that fails part-way is undone: the next chunk goes where the
// failed one began, and nothing of it is counted, indexed or budgeted.
#include <gtest/gtest.h>

#include "support/RiffRead.h"
#include "support/WriterFixture.h"
#include "support/WrittenContent.h"

namespace sandrel::test {
namespace {

constexpr uint16_t kDc = 0x6364; // "dc"
constexpr uint16_t kWb = 0x6277; // "wb"

// The writer's counts that a chunk changes.
struct Counts {
  uint32_t budget, indexCount, length, maxChunkSize, chunkId;
  int32_t countdown;
  bool recListOpen;
  bool operator==(const Counts &) const = default;
};

class FailedWrite : public WriterFixture {
protected:
  void SetUp() override { memory.largestFile = 0x7FFFFFFF; }
  Counts Now() const {
    const SandrelInspector state = Inspect();
    return {state.segmentBudget(),
            state.indexCount(),
            state.stream(0).header.dwLength,
            state.stream(0).maxChunkSize,
            state.stream(0).chunkId,
            state.stream(0).chunksUntilReserve,
            state.recListOpen()};
  }
  // Stored data (not dropped), so that what a failed chunk leaves is in the
  // file where a later pad byte lies.
  std::vector<uint8_t> data = std::vector<uint8_t>(101, 0x11);
};

TEST_F(FailedWrite, IsUndoneAtEveryHostCall) {
  struct Case {
    const char *name;
    bool interleaved;
    FileOp op;
    uint64_t k;
    std::optional<uint32_t> shortBy;
  };
  // A chunk's host calls: the write of its header with its final size,
  // then the data. The first chunk of an interleaved segment opens its
  // 'rec ' list before it. The positions are the writer's own: a chunk
  // that follows the one before it needs no seek.
  const Case cases[] = {
      {"header", false, FileOp::Write, 1, {}},
      {"header, short", false, FileOp::Write, 1, 3},
      {"data", false, FileOp::Write, 2, {}},
      {"data, short", false, FileOp::Write, 2, 1},
      {"'rec ' list header", true, FileOp::Write, 1, {}},
      {"'rec ' list header, short", true, FileOp::Write, 1, 5},
      {"chunk header after the list", true, FileOp::Write, 2, {}},
      {"data in the list", true, FileOp::Write, 3, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writer = std::make_unique<Sandrel>();
    OpenWriter(MainHeader(10, c.interleaved ? AVIF_ISINTERLEAVED : 0));
    AddVideo();
    WrittenContent content;
    content.AddStream();
    // Plain: one chunk first. Interleaved: an empty "wb" chunk only
    // reserves the region, so the failing chunk opens the 'rec ' list.
    const uint16_t firstCode = c.interleaved ? kWb : kDc;
    const uint32_t firstSize = c.interleaved ? 0 : 4;
    ASSERT_EQ(writer->Write(0, "abcd", firstSize, firstCode, AVIIF_KEYFRAME),
              0);
    content.AddChunk(0, firstCode, firstSize);
    const Counts before = Now();
    const uint64_t end = File()->Size();

    faults.Reset();
    faults.FailCall(c.op, c.k, c.shortBy);
    EXPECT_EQ(writer->Write(0, data.data(), 101, 0x6264, AVIIF_KEYFRAME),
              AVIERR_FILEWRITE);
    EXPECT_TRUE(Now() == before) << "the failed chunk changed the counts";

    // The next chunks go where the failed one began; an odd one gets a
    // zero pad byte where the failed chunk left its data.
    ASSERT_EQ(writer->Write(0, "z", 1, kDc, AVIIF_KEYFRAME), 0);
    content.AddChunk(0, kDc, 1);
    const uint64_t chunkAt = end + (c.interleaved ? 12 : 0);
    EXPECT_EQ(ReadChunkHeader(*File(), chunkAt).id, "00dc");
    EXPECT_EQ(ReadChunkHeader(*File(), chunkAt).size, 1u);
    // Nothing of the failed chunk lies behind the shorter one in its place:
    // a repair takes a chunk as whole only when its end is the file's or a
    // header follows it.
    EXPECT_EQ(File()->Size(), chunkAt + 10);
    ASSERT_EQ(writer->Write(0, "yy", 2, kDc, 0), 0);
    content.AddChunk(0, kDc, 2);
    content.markers = 0;
    ASSERT_EQ(writer->Close(2, 0), 0);
    EXPECT_TRUE(HoldsExactly(*File(), content));
    EXPECT_EQ(memory.OpenHandles(), 0u);
    EXPECT_EQ(heap.Outstanding(), 0);
  }
}

// The failed chunk was the largest so far and the file's last: what it
// left past the last chunk is cut off when it is undone, before another
// chunk can be written over the start of it.
TEST_F(FailedWrite, LeavesNothingPastTheFileEnd) {
  OpenWriterWithoutLaterRoom();
  AddVideo();
  std::vector<uint8_t> large(100000, 0x22);
  ASSERT_EQ(writer->Write(0, "abcd", 4, kDc, AVIIF_KEYFRAME), 0);
  const uint64_t end = File()->Size();
  faults.Reset();
  faults.FailCall(FileOp::Write, 2, 1); // the data, one byte short
  ASSERT_EQ(writer->Write(0, large.data(), 100000, kDc, 0), AVIERR_FILEWRITE);
  EXPECT_EQ(File()->Size(), end);
  ASSERT_EQ(writer->Close(1, 0), 0);
  WrittenContent content;
  content.AddStream();
  content.AddChunk(0, kDc, 4);
  EXPECT_TRUE(HoldsExactly(*File(), content));
  EXPECT_LT(File()->Size(), 100000u);
}

} // namespace
} // namespace sandrel::test
