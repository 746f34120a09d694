// Write: the header region reserved before the first chunk, chunk ids and
// bytes, the legacy index table, the space budget and 'rec ' lists.
#include <gtest/gtest.h>

#include "support/RiffRead.h"
#include "support/WriterFixture.h"

namespace sandrel::test {
namespace {

// The low byte is stored first, so 0x6364 lands in the file as 'd' (0x64) then 'c' (0x63). Write
// puts the two-digit stream number in front, giving ids such as "00dc".
constexpr uint16_t kDc = 0x6364; // "dc"
constexpr uint16_t kWb = 0x6277; // "wb"

// Most tests follow one path: open a writer, add streams, call Write, then compare the file's
// bytes with the writer's internal state seen through Inspect(). The first accepted Write also
// lays down the header region and the 'movi' list header, so streams and markers that should count
// in the region must be added before it.
class Write : public WriterFixture {
protected:
  // Tests that need another limit assign it again before they open the writer.
  void SetUp() override { memory.largestFile = 0x7FFFFFFF; }
  // Entries are in the order they were written, and a 'rec ' list takes an entry of its own ahead
  // of its chunks.
  const AVIINDEXENTRY &Entry(uint32_t i) { return Inspect().index()[i]; }
};

// One stream is added, so 0 is the only valid number. Null data is refused here because the length
// is 1; with length 0 it is accepted. Arguments are checked before the region is reserved, so a
// refused call leaves the file empty and the reserve at 0.
TEST_F(Write, BadStreamNumbersWriteNothing) {
  OpenWriter();
  AddVideo();
  EXPECT_EQ(writer->Write(-1, "x", 1, kDc, 0), AVIERR_BADPARAM);
  EXPECT_EQ(writer->Write(1, "x", 1, kDc, 0), AVIERR_BADPARAM);
  EXPECT_EQ(writer->Write(0, nullptr, 1, kDc, 0), AVIERR_BADPARAM);
  EXPECT_EQ(File()->Size(), 0u);
  EXPECT_EQ(Inspect().headerReserve(), 0u);
}

TEST_F(Write, EmptyWaveChunkFirstReservesTheHeaderRegionOnly) {
  OpenWriterWithoutLaterRoom();
  AddAudio();
  ASSERT_EQ(writer->Write(0, nullptr, 0, kWb, AVIIF_KEYFRAME), 0);
  const uint32_t reserve = Inspect().headerReserve();
  // 116 bytes for the one stream and 18 for its wave format, 7126 in all.
  EXPECT_EQ(reserve, 6992u + 116 + 18);
  const auto head = Bytes(0, 12);
  EXPECT_EQ(Tag(head, 0), "RIFF");
  EXPECT_EQ(U32(head, 4), 4u);
  EXPECT_EQ(Tag(head, 8), "JUNQ");
  const ChunkHeader movi = ReadChunkHeader(*File(), reserve);
  EXPECT_EQ(movi.id, "LIST");
  // The size covers just the four bytes of the list type, since the empty wave chunk adds neither
  // data nor a chunk header.
  EXPECT_EQ(movi.size, 4u);
  EXPECT_EQ(movi.type, "movi");
  EXPECT_EQ(File()->Size(), reserve + 12u);
  EXPECT_EQ(Inspect().indexCount(), 0u);
  EXPECT_EQ(Inspect().stream(0).header.dwLength, 0u);
}

// The region is 6992 + 2 * 116 for the streams + 40 + 18 for the formats + 2 * 10 * 16 for the
// index room, which gives 7602. The index room is held for each stream, at 16 bytes for each of
// the 10 entries.
TEST_F(Write, HeaderRegionCountsStreamsIndexRoomAndMarkers) {
  memory.largestFile = 1ull << 32; // 8 segments allowed; capacity 10 below
  OpenWriterWithoutLaterRoom(MainHeader(17847));
  ASSERT_EQ(Inspect().superIndexCapacity(), 10u);
  const BITMAPINFOHEADER video = Bitmap(320, 240);
  const WAVEFORMATEX audio = Pcm();
  // The expected 7602 depends on these two format sizes.
  static_assert(sizeof video == 40 && sizeof audio == 18);
  const AVIStreamHeader vh = VideoHeader();
  const AVIStreamHeader ah = AudioHeader();
  ASSERT_EQ(writer->AddStream(nullptr, &vh, &video, sizeof video), 0);
  ASSERT_EQ(writer->AddStream(nullptr, &ah, &audio, sizeof audio), 0);
  ASSERT_EQ(writer->Write(0, "abcd", 4, kDc, 0), 0);
  EXPECT_EQ(Inspect().headerReserve(), 7602u);
  EXPECT_EQ(ReadChunkHeader(*File(), 7602).type, "movi");
  // The budget: the limit less 40 per stream, the region and 20, less what
  // the first chunk took (its length + 32).
  EXPECT_EQ(Inspect().segmentBudget(), 0x80000000u - 80 - 7602 - 20 - 36);
}

// The 41-byte format is rounded up to 42, so the region is 6992 + 116 + 42 + 52 = 7202. It is
// fixed by the first Write: chunks already follow it, so what is added afterwards cannot enlarge
// it.
TEST_F(Write, OddFormatAndMarkersHeldCountInTheRegion) {
  OpenWriterWithoutLaterRoom();
  uint8_t format[41] = {40}; // a BITMAPINFOHEADER and one byte more
  const AVIStreamHeader header = VideoHeader();
  ASSERT_EQ(writer->AddStream(nullptr, &header, format, sizeof format), 0);
  writer->AddMarker(1000, 0, "ab", nullptr, nullptr, nullptr); // 52 bytes
  ASSERT_EQ(writer->Write(0, "abcd", 4, kDc, 0), 0);
  EXPECT_EQ(Inspect().headerReserve(), 6992u + 116 + 42 + 52);
  writer->AddMarker(2000, 0, "late", nullptr, nullptr, nullptr);
  AddAudio();
  ASSERT_EQ(writer->Write(1, "abcd", 4, kWb, 0), 0);
  EXPECT_EQ(Inspect().headerReserve(), 6992u + 116 + 42 + 52)
      << "later markers and streams are not counted";
}

// Eleven streams are needed so that number 10 exists and shows that the id uses uppercase
// hexadecimal digits, "0A".
TEST_F(Write, ChunkIdsBytesAndIndexEntries) {
  OpenWriter();
  for (int i = 0; i < 11; ++i) {
    AddVideo();
  }
  ASSERT_EQ(writer->Write(0, "abc", 3, kWb, AVIIF_KEYFRAME), 0);
  ASSERT_EQ(writer->Write(10, "wxyz", 4, 0x1F41, 0x1234), 0);
  ASSERT_EQ(writer->Write(1, nullptr, 0, kDc, 0), 0);
  const uint64_t movi = Inspect().headerReserve();
  // After the 12-byte list header come 8 + 3 + 1 pad, 8 + 4 and 8 + 0 bytes, so the chunks start
  // at 12, 24 and 36 and the file ends at 44, all relative to the list.
  const auto bytes = Bytes(movi, 12 + 12 + 12 + 8);
  EXPECT_EQ(Tag(bytes, 12), "00wb");
  EXPECT_EQ(U32(bytes, 16), 3u);
  EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 23), "abc");
  EXPECT_EQ(bytes[23], 0) << "pad byte after odd data";
  EXPECT_EQ(Tag(bytes, 24), "0Axx") << "codes below 0x2000 become xx";
  EXPECT_EQ(U32(bytes, 28), 4u);
  EXPECT_EQ(Tag(bytes, 36), "01dc");
  EXPECT_EQ(U32(bytes, 40), 0u);
  EXPECT_EQ(File()->Size(), movi + 44);

  ASSERT_EQ(Inspect().indexCount(), 3u);
  EXPECT_EQ(Entry(0).ckid, Fcc("00wb"));
  EXPECT_EQ(Entry(0).dwFlags, uint32_t{AVIIF_KEYFRAME});
  // Offsets are counted from the start of the file, not from the 'movi' list, and point at the
  // chunk header. The length leaves out the pad byte.
  EXPECT_EQ(Entry(0).dwChunkOffset, movi + 12);
  EXPECT_EQ(Entry(0).dwChunkLength, 3u);
  EXPECT_EQ(Entry(1).ckid, Fcc("0Axx"));
  EXPECT_EQ(Entry(1).dwFlags, 0x1234u);
  EXPECT_EQ(Entry(1).dwChunkOffset, movi + 24);
  EXPECT_EQ(Entry(2).dwChunkLength, 0u);
  EXPECT_EQ(Inspect().stream(1).header.dwLength, 1u)
      << "an empty chunk is a frame";
  EXPECT_EQ(Inspect().stream(10).chunkId, Fcc("0Axx"));
}

// Audio length is bytes divided by the sample size, 1000 / 4 = 250, and the empty chunk adds
// nothing. Video counts one per chunk unless AVIIF_NO_TIME is set. All four chunks are indexed
// whether or not they add length.
TEST_F(Write, LengthsCountFramesOrSamples) {
  OpenWriter();
  AddVideo();
  AddAudio(Pcm(48000, 2, 16)); // sample size 4
  std::vector<uint8_t> data(1000, 1);
  ASSERT_EQ(writer->Write(1, data.data(), 1000, kWb, 0), 0);
  ASSERT_EQ(writer->Write(1, nullptr, 0, 0x7878, 0), 0);
  ASSERT_EQ(writer->Write(0, data.data(), 10, kDc, AVIIF_KEYFRAME), 0);
  ASSERT_EQ(writer->Write(0, data.data(), 10, kDc, AVIIF_NO_TIME), 0);
  EXPECT_EQ(Inspect().stream(1).header.dwLength, 250u);
  EXPECT_EQ(Inspect().stream(0).header.dwLength, 1u);
  EXPECT_EQ(Inspect().indexCount(), 4u);
  EXPECT_EQ(Entry(3).dwFlags, uint32_t{AVIIF_NO_TIME});
}

// Both sizes are running maximums: 300 stays below the caller's 500, 800 raises the file-wide
// value, and the later 700 lowers nothing.
TEST_F(Write, LargestChunksRaiseTheSuggestedBufferSizes) {
  MainAVIHeader header = MainHeader();
  header.dwSuggestedBufferSize = 500;
  OpenWriter(header);
  AddVideo();
  AddVideo();
  std::vector<uint8_t> data(800, 1);
  ASSERT_EQ(writer->Write(0, data.data(), 300, kDc, 0), 0);
  EXPECT_EQ(Inspect().mainHeader().dwSuggestedBufferSize, 500u);
  EXPECT_EQ(Inspect().stream(0).maxChunkSize, 300u);
  ASSERT_EQ(writer->Write(1, data.data(), 800, kDc, 0), 0);
  ASSERT_EQ(writer->Write(1, data.data(), 700, kDc, 0), 0);
  EXPECT_EQ(Inspect().mainHeader().dwSuggestedBufferSize, 800u);
  EXPECT_EQ(Inspect().stream(1).maxChunkSize, 800u);
}

// An ordinary 2-byte chunk costs 2 + 32 = 34 of the budget, while chunk 1984 costs 34 + 16384 =
// 16418. The first chunk stays outside the loop because its call also sets up the budget, leaving
// no earlier value to compare with.
TEST_F(Write, EveryBatchOfChunksTakesOneLargeAllowance) {
  OpenWriter();
  AddVideo();
  ASSERT_EQ(writer->Write(0, "a", 1, kDc, 0), 0);
  uint32_t budget = Inspect().segmentBudget();
  for (int chunk = 2; chunk <= 1984; ++chunk) {
    ASSERT_EQ(writer->Write(0, "ab", 2, kDc, 0), 0);
    const uint32_t expected = chunk == 1984 ? 2 + 32 + 16384 : 2 + 32;
    ASSERT_EQ(budget - Inspect().segmentBudget(), expected)
        << "chunk " << chunk;
    budget = Inspect().segmentBudget();
  }
  EXPECT_EQ(Inspect().stream(0).chunksUntilReserve, 1983);
}

// Each chunk carries its own number as flags, so an entry lost, moved or overwritten when the
// table grows shows up as a mismatch.
TEST_F(Write, IndexTableGrowsByWholeStepsAndKeepsItsEntries) {
  OpenWriter();
  AddVideo();
  for (int i = 0; i < 2049; ++i) {
    ASSERT_EQ(writer->Write(0, &i, 4, kDc, static_cast<uint32_t>(i)), 0);
  }
  EXPECT_EQ(Inspect().indexCapacity(), 4096u);
  EXPECT_EQ(Inspect().indexCount(), 2049u);
  for (uint32_t i = 0; i < 2049; ++i) {
    ASSERT_EQ(Entry(i).dwFlags, i);
  }
}

// Room for the index entry must be secured before the file or any counter is touched; otherwise a
// failed allocation would leave a chunk in the file that the index doesn't list.
TEST_F(Write, IndexThatCannotGrowRefusesTheChunkBeforeWritingIt) {
  OpenWriter();
  AddVideo();
  std::vector<uint8_t> data(4096, 1);
  // These 2048 chunks fill the table exactly, so the next Write has to allocate.
  for (int i = 0; i < 2048; ++i) {
    ASSERT_EQ(writer->Write(0, data.data(), 16, kDc, 0), 0);
  }
  const uint64_t size = File()->Size();
  const uint32_t budget = Inspect().segmentBudget();
  heap.FailAllocation(1);
  faults.Reset();
  // At 4096 bytes this chunk is far larger than the earlier 16-byte ones, so a maximum updated too
  // early would be visible below.
  EXPECT_EQ(writer->Write(0, data.data(), 4096, kDc, 0), AVIERR_MEMORY);
  EXPECT_EQ(faults.Calls(FileOp::Write), 0u) << "nothing was written";
  EXPECT_EQ(File()->Size(), size);
  EXPECT_EQ(Inspect().indexCount(), 2048u);
  EXPECT_EQ(Inspect().stream(0).header.dwLength, 2048u);
  EXPECT_EQ(Inspect().stream(0).maxChunkSize, 16u);
  EXPECT_EQ(Inspect().segmentBudget(), budget);
  EXPECT_EQ(writer->Write(0, data.data(), 16, kDc, 0), 0);
  EXPECT_EQ(Inspect().indexCount(), 2049u);
  EXPECT_EQ(ReadChunkHeader(*File(), size).id, "00dc")
      << "the next chunk goes where the refused one would have";
}

// The list header takes 12 bytes at movi + 12, which puts the first chunk at movi + 24 and, after
// its 8 + 4 bytes, the second at movi + 36. Three index entries result: the list, then the two
// chunks.
TEST_F(Write, InterleavedSegmentsHoldOneRecList) {
  OpenWriter(MainHeader(0, AVIF_ISINTERLEAVED));
  AddVideo();
  AddAudio();
  ASSERT_EQ(writer->Write(0, "abcd", 4, kDc, AVIIF_KEYFRAME), 0);
  const uint32_t budgetAfterFirst = Inspect().segmentBudget();
  ASSERT_EQ(writer->Write(1, "efgh", 4, kWb, 0), 0);
  const uint64_t movi = Inspect().headerReserve();
  const ChunkHeader rec = ReadChunkHeader(*File(), movi + 12);
  EXPECT_EQ(rec.id, "LIST");
  EXPECT_EQ(rec.type, "rec ");
  EXPECT_EQ(ReadChunkHeader(*File(), movi + 24).id, "00dc");
  EXPECT_EQ(ReadChunkHeader(*File(), movi + 36).id, "01wb");
  ASSERT_EQ(Inspect().indexCount(), 3u);
  EXPECT_EQ(Entry(0).ckid, Fcc("rec "));
  EXPECT_EQ(Entry(0).dwFlags, uint32_t{AVIIF_LIST});
  EXPECT_EQ(Entry(0).dwChunkLength, 4u);
  EXPECT_EQ(Entry(0).dwChunkOffset, movi + 12);
  EXPECT_EQ(budgetAfterFirst - Inspect().segmentBudget(), 4u + 32)
      << "only the chunk that opens the list pays for it";
}

// Without AVIF_ISINTERLEAVED the first chunk follows the 12-byte 'movi' list header directly.
TEST_F(Write, PlainFilesHaveNoRecList) {
  OpenWriter();
  AddVideo();
  ASSERT_EQ(writer->Write(0, "abcd", 4, kDc, 0), 0);
  EXPECT_EQ(ReadChunkHeader(*File(), Inspect().headerReserve() + 12).id,
            "00dc");
}

TEST_F(Write, FailedReservationIsRetriedFromTheStart) {
  // Each write and seek of the reservation (the form header, the
  // provisional header lists, the 'movi' list header) fails in turn, until
  // the k-th call lies beyond it; each failure leaves nothing reserved.
  for (FileOp op : {FileOp::Write, FileOp::Seek}) {
    // A new writer for each operation starts again with a reserve of 0, which the loop below needs
    // in order to run.
    writer = std::make_unique<Sandrel>();
    OpenWriter();
    AddVideo();
    uint64_t failed = 0;
    for (uint64_t k = 1; Inspect().headerReserve() == 0; ++k) {
      faults.Reset();
      faults.FailCall(op, k,
                      op == FileOp::Write ? std::optional<uint32_t>(2)
                                          : std::nullopt);
      const int32_t result = writer->Write(0, "abcd", 4, kDc, 0);
      // Once the reserve is set, the k-th call may have hit the chunk itself or nothing at all, so
      // the result is left unchecked in that last round.
      if (Inspect().headerReserve() == 0) {
        EXPECT_EQ(result, AVIERR_FILEWRITE) << FileOpName(op) << " " << k;
        ++failed;
      }
    }
    // Without this, a fault that never fired would end the loop at k = 1 and the test would pass
    // having proved nothing.
    EXPECT_GT(failed, 0u) << FileOpName(op);
    faults.Reset();
    ASSERT_EQ(writer->Write(0, "abcd", 4, kDc, 0), 0);
    const uint32_t reserve = Inspect().headerReserve();
    EXPECT_EQ(Tag(Bytes(0, 12), 8), "JUNQ");
    EXPECT_EQ(ReadChunkHeader(*File(), reserve).type, "movi");
    // The earlier failures don't stick: after a successful retry the file closes normally.
    EXPECT_EQ(writer->Close(1, 0), 0);
  }
}

TEST_F(Write, RegionThatCannotBeRepresentedOrPlacedFailsBeforeWriting) {
  struct Case {
    const char *name;
    uint64_t largestFile;
    uint32_t totalFrames;
  };
  const Case cases[] = {
      // A volume too small for the region and the segment's own overhead.
      {"small volume", 7000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writer = std::make_unique<Sandrel>();
    memory.largestFile = c.largestFile;
    OpenWriter(MainHeader(c.totalFrames));
    AddVideo();
    // Clears the call counts so that the zero below refers to this Write alone.
    faults.Reset();
    EXPECT_EQ(writer->Write(0, "abcd", 4, kDc, 0), AVIERR_FILEWRITE);
    EXPECT_EQ(faults.Calls(FileOp::Write), 0u);
    EXPECT_EQ(File()->Size(), 0u);
    // With no region ever reserved, Close reports the failure too.
    EXPECT_EQ(writer->Close(1, 0), AVIERR_FILEWRITE);
  }
}

} // namespace
} // namespace sandrel::test
