// A Write that fails part-way is undone: the next chunk goes where the
// failed one began, and nothing of it is counted, indexed or budgeted. When
// the file cannot be taken back, the writer fails for good.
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
  // A chunk's host calls: tell and write of its header, the data, then
  // the header patch: tell, seek back, write, skip forward. The first
  // chunk of an interleaved segment opens its 'rec ' list before it (tell
  // and write).
  const Case cases[] = {
      {"position of the header", false, FileOp::Seek, 1, {}},
      {"header", false, FileOp::Write, 1, {}},
      {"header, short", false, FileOp::Write, 1, 3},
      {"data", false, FileOp::Write, 2, {}},
      {"data, short", false, FileOp::Write, 2, 1},
      {"position of the end", false, FileOp::Seek, 2, {}},
      {"seek to the header", false, FileOp::Seek, 3, {}},
      {"header patch", false, FileOp::Write, 3, {}},
      {"header patch, short", false, FileOp::Write, 3, 2},
      {"skip past the chunk", false, FileOp::Seek, 4, {}},
      {"position of the 'rec ' list", true, FileOp::Seek, 1, {}},
      {"'rec ' list header", true, FileOp::Write, 1, {}},
      {"'rec ' list header, short", true, FileOp::Write, 1, 5},
      {"chunk header after the list", true, FileOp::Write, 2, {}},
      {"data in the list", true, FileOp::Write, 3, 1},
      {"header patch in the list", true, FileOp::Write, 4, {}},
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
    ASSERT_EQ(writer->Write(0, "yy", 2, kDc, 0), 0);
    content.AddChunk(0, kDc, 2);
    content.markers = 0;
    ASSERT_EQ(writer->Close(2, 0), 0);
    EXPECT_TRUE(HoldsExactly(*File(), content));
    EXPECT_EQ(memory.OpenHandles(), 0u);
    EXPECT_EQ(heap.Outstanding(), 0);
  }
}

// The failed chunk was the largest so far and the file's last: Close cuts
// off what it left past the file's end.
TEST_F(FailedWrite, LeavesNothingPastTheFileEnd) {
  OpenWriter();
  AddVideo();
  std::vector<uint8_t> large(100000, 0x22);
  ASSERT_EQ(writer->Write(0, "abcd", 4, kDc, AVIIF_KEYFRAME), 0);
  faults.Reset();
  faults.FailCall(FileOp::Write, 3); // the header patch, after the data
  ASSERT_EQ(writer->Write(0, large.data(), 100000, kDc, 0), AVIERR_FILEWRITE);
  EXPECT_GT(File()->Size(), 100000u);
  ASSERT_EQ(writer->Close(1, 0), 0);
  WrittenContent content;
  content.AddStream();
  content.AddChunk(0, kDc, 4);
  EXPECT_TRUE(HoldsExactly(*File(), content));
  EXPECT_LT(File()->Size(), 100000u);
}

// When the file position cannot be taken back to where the chunk began,
// nothing more is written: every later Write and Close reports the
// failure, and Close still closes the file and releases everything.
TEST_F(FailedWrite, ThatCannotBeUndoneLeavesTheWriterFailed) {
  OpenWriter();
  AddVideo();
  writer->AddMarker(0, 0, "kept", nullptr, nullptr, nullptr);
  ASSERT_EQ(writer->Write(0, "abcd", 4, kDc, AVIIF_KEYFRAME), 0);
  faults.Reset();
  faults.FailCall(FileOp::Write, 2); // the data
  faults.FailFrom(FileOp::Seek, 2);  // and every seek from then on
  EXPECT_EQ(writer->Write(0, data.data(), 101, kDc, 0), AVIERR_FILEWRITE);
  faults.Reset();
  const std::vector<uint8_t> bytes = Bytes();
  for (uint16_t code : {kDc, kWb}) {
    EXPECT_EQ(writer->Write(0, "abcd", 4, code, 0), AVIERR_FILEWRITE);
    EXPECT_EQ(writer->Write(0, nullptr, 0, code, 0), AVIERR_FILEWRITE);
  }
  EXPECT_EQ(writer->Write(7, "abcd", 4, kDc, 0), AVIERR_FILEWRITE);
  const AVIStreamHeader header = VideoHeader();
  const BITMAPINFOHEADER format = Bitmap(8, 8);
  EXPECT_EQ(writer->AddStream(nullptr, &header, &format, sizeof format),
            AVIERR_BADPARAM);
  EXPECT_EQ(writer->Close(1, 0), AVIERR_FILEWRITE);
  EXPECT_EQ(faults.Calls(FileOp::Write) + faults.Calls(FileOp::Seek) +
                faults.Calls(FileOp::Truncate),
            0u);
  EXPECT_EQ(faults.Calls(FileOp::Close), 1u);
  EXPECT_EQ(Bytes(), bytes) << "the file stays as the failure left it";
  EXPECT_EQ(Tag(bytes, 8), "JUNQ") << "and is never taken for finished";
  EXPECT_EQ(memory.OpenHandles(), 0u);
  EXPECT_EQ(heap.Outstanding(), 0);
  EXPECT_EQ(Inspect().markerCount(), 0u);
  EXPECT_EQ(writer->Close(1, 0), AVIERR_BADPARAM) << "a second Close";
}

} // namespace
} // namespace sandrel::test
