// The RIFF chunk routines: the bytes they write, the records they leave,
// and their results when any host call fails.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "Sandrel.h"
#include "support/HandleCalls.h"
#include "support/FaultInjection.h"
#include "support/MemoryFiles.h"
#include "support/TestFiles.h"

namespace sandrel::test {
namespace {

// Checks chunk routines on one in-memory file whose host calls pass through a fault injector. The
// fixture puts the injector in force and opens the file through it; tests then call the routines
// and compare the stored bytes, the record and the position. The parameterised fixture reuses this
// setup to count a routine's writes and seeks and to fail them one at a time. Members are declared
// in dependency order: the injector wraps the memory files, and the scope refers to the injector.
class ChunkRoutines : public ::testing::Test {
protected:
  ChunkRoutines() : faults(memory), scope(faults) {
    // Runs after the initialiser list has built scope, so the file is created through the
    // injector.
    file = host::Files().CreateOutputFile(kPath.c_str(), host::kAccessReadWrite,
                                          host::kShareRead, host::kCreateAlways,
                                          host::kAttributeNormal);
  }
  // The body runs before the members are destroyed, so the injector is still in force for the
  // close.
  ~ChunkRoutines() override { host::Files().CloseFile(file); }

  std::vector<uint8_t> Bytes() const {
    // Read straight from the memory files, which leaves the injector's counts and armed failures
    // alone.
    auto stored = memory.FileAt(kPath);
    std::vector<uint8_t> bytes(stored->Size());
    stored->Read(0, bytes.data(), bytes.size());
    return bytes;
  }
  uint64_t Position() const {
    uint64_t position = 0;
    EXPECT_TRUE(riff::Tell(file, position));
    return position;
  }

  const PathString kPath = ToHostPath("/memory/chunks.riff");
  MemoryFileSystem memory;
  FaultInjector faults;
  ScopedFiles scope;
  host::Handle file = INVALID_HANDLE_VALUE;
};

TEST_F(ChunkRoutines, RiffFlagWinsOverListFlag) {
  mmmck chunk{};
  chunk.fccType = Fcc("AVI ");
  ASSERT_EQ(mmmCreateChunk(file, &chunk, MMIO_CREATERIFF | MMIO_CREATELIST), 0);
  const auto bytes = Bytes();
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(Tag(bytes, 0), "RIFF");
  // The size already counts the four type bytes at creation; the tag and the size field itself are
  // not included.
  EXPECT_EQ(U32(bytes, 4), 4u);
  EXPECT_EQ(Tag(bytes, 8), "AVI ");
  EXPECT_EQ(chunk.ckid, Fcc("RIFF"));
  EXPECT_EQ(chunk.cksize, 4u);
  EXPECT_EQ(uint64_t{chunk.headerOffset}, 0u);
}

TEST_F(ChunkRoutines, PlainChunkClearsTypeAndWritesEightBytes) {
  // Three bytes in front show that headerOffset is a file position: the tag lies at 3, the size at
  // 7, and the file ends at 11.
  ASSERT_EQ(mmmWriteToFile(file, "abc", 3), 0);
  mmmck chunk{};
  chunk.ckid = Fcc("data");
  chunk.fccType = Fcc("junk");
  ASSERT_EQ(mmmCreateChunk(file, &chunk, 0), 0);
  const auto bytes = Bytes();
  ASSERT_EQ(bytes.size(), 11u);
  EXPECT_EQ(Tag(bytes, 3), "data");
  EXPECT_EQ(U32(bytes, 7), 0u);
  EXPECT_EQ(chunk.fccType, 0u);
  EXPECT_EQ(uint64_t{chunk.headerOffset}, 3u);
}

TEST_F(ChunkRoutines, ListClosedAtOnceHasSizeFour) {
  mmmck list{};
  list.fccType = Fcc("hdrl");
  ASSERT_EQ(mmmCreateChunk(file, &list, MMIO_CREATELIST), 0);
  ASSERT_EQ(mmmAscend(file, &list, 1), 0);
  EXPECT_EQ(list.cksize, 4u);
  const auto bytes = Bytes();
  EXPECT_EQ(Tag(bytes, 0), "LIST");
  EXPECT_EQ(U32(bytes, 4), 4u);
  EXPECT_EQ(Tag(bytes, 8), "hdrl");
  // Ascend goes back to write the size, then must land on the chunk's end: 8 header bytes plus 4
  // for the type.
  EXPECT_EQ(Position(), 12u);
}

TEST_F(ChunkRoutines, AscendOfOddChunkSkipsThePadByte) {
  mmmck chunk{};
  chunk.ckid = Fcc("odd ");
  ASSERT_EQ(mmmCreateChunk(file, &chunk, 0), 0);
  ASSERT_EQ(mmmWrite(file, &chunk, "12345", 5), 0);
  ASSERT_EQ(mmmAscend(file, &chunk, 1), 0);
  EXPECT_EQ(chunk.cksize, 5u);
  EXPECT_EQ(U32(Bytes(), 4), 5u);
  // Eight header bytes, five of data and one of padding give 14, one past the 13 bytes stored.
  EXPECT_EQ(Position(), 8u + 6u);
  EXPECT_EQ(Bytes().size(), 13u) << "the pad byte is passed over, not written";
}

TEST_F(ChunkRoutines, AscendWithoutRecomputeWritesTheRecordSize) {
  mmmck chunk{};
  chunk.ckid = Fcc("fixd");
  ASSERT_EQ(mmmCreateChunk(file, &chunk, 0), 0);
  ASSERT_EQ(mmmWrite(file, &chunk, "1234", 4), 0);
  // Made to differ from the 4 bytes written, so the result shows which size is used: 2 goes into
  // the header and the position becomes 8 + 2 = 10.
  chunk.cksize = 2;
  ASSERT_EQ(mmmAscend(file, &chunk, 0), 0);
  EXPECT_EQ(U32(Bytes(), 4), 2u);
  EXPECT_EQ(Position(), 10u);
}

TEST_F(ChunkRoutines, WriteChunkPadsOddCounts) {
  mmmck empty{};
  ASSERT_EQ(mmmWriteChunk(file, Fcc("none"), nullptr, 0, &empty), 0);
  EXPECT_EQ(empty.cksize, 0u);
  mmmck odd{};
  ASSERT_EQ(mmmWriteChunk(file, Fcc("five"), "abcde", 5, &odd), 0);
  // The record counts the pad byte, while the size field in the file, checked below, stays at 5.
  EXPECT_EQ(odd.cksize, 6u);
  EXPECT_EQ(uint64_t{odd.headerOffset}, 8u);
  EXPECT_EQ(odd.ckid, Fcc("five"));
  ASSERT_EQ(mmmWriteChunk(file, Fcc("anon"), "xyz", 3, nullptr), 0);
  const auto bytes = Bytes();
  // The empty chunk takes 8 bytes, "five" 8 + 5 + 1 and "anon" 8 + 3 + 1, so the pad bytes lie at
  // 21 and 33.
  ASSERT_EQ(bytes.size(), 8u + 14u + 12u);
  EXPECT_EQ(U32(bytes, 4), 0u);
  EXPECT_EQ(Tag(bytes, 8), "five");
  EXPECT_EQ(U32(bytes, 12), 5u);
  EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 21), "abcde");
  EXPECT_EQ(bytes[21], 0);
  EXPECT_EQ(Tag(bytes, 22), "anon");
  EXPECT_EQ(U32(bytes, 26), 3u);
  EXPECT_EQ(bytes[33], 0);
}

TEST_F(ChunkRoutines, SkipMovesFromTheChunkEndWhateverThePosition) {
  mmmck chunk{};
  chunk.ckid = Fcc("room");
  ASSERT_EQ(mmmCreateChunk(file, &chunk, 0), 0);
  ASSERT_EQ(mmmWrite(file, &chunk, "ab", 2), 0);
  // Moves away from the end on purpose: a skip of 0 must still return to 8 + 2 = 10, worked out
  // from the record.
  ASSERT_TRUE(riff::SeekTo(file, 1));
  ASSERT_EQ(mmmSkip(file, &chunk, 0), 0);
  EXPECT_EQ(Position(), 10u);
  EXPECT_EQ(chunk.cksize, 2u);
  ASSERT_EQ(mmmSkip(file, &chunk, 100), 0);
  EXPECT_EQ(Position(), 110u);
  EXPECT_EQ(chunk.cksize, 102u);
  EXPECT_EQ(Bytes().size(), 10u) << "skipping writes nothing";
}

TEST_F(ChunkRoutines, EmptyWriteSucceedsAndChangesNothing) {
  mmmck chunk{};
  chunk.cksize = 7;
  // Null data is accepted only because the count is 0; with a count of 1 the same call is refused
  // in a later test.
  EXPECT_EQ(mmmWrite(file, &chunk, nullptr, 0), 0);
  EXPECT_EQ(chunk.cksize, 7u);
  EXPECT_EQ(Bytes().size(), 0u);
}

// Each routine, run once to count its host calls, then once per call with
// that call failing: a failed write gives 262, a failed seek 263.
struct RoutineCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char *name;
  std::function<int32_t(host::Handle, mmmck &)> run;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoutineCase.
void PrintTo(const RoutineCase &routine, std::ostream *out) {
  *out << routine.name;
}

class ChunkRoutineFailures : public ChunkRoutines,
                             public ::testing::WithParamInterface<RoutineCase> {
};

TEST_P(ChunkRoutineFailures, EveryFailedHostCallIsReported) {
  const RoutineCase &routine = GetParam();
  // Gives every run the same start: an open list holding its type and five data bytes, 17 bytes in
  // the file with the header. The ASSERTs inside leave only this lambda, not the test.
  auto prepare = [&](mmmck &chunk) {
    memory.FileAt(kPath)->Truncate();
    // Truncating the stored file does not go through the handle, so its position is set back
    // separately.
    ASSERT_TRUE(riff::Rewind(file));
    chunk = {};
    chunk.ckid = Fcc("test");
    chunk.fccType = Fcc("type");
    ASSERT_EQ(mmmCreateChunk(file, &chunk, MMIO_CREATELIST), 0);
    ASSERT_EQ(mmmWrite(file, &chunk, "12345", 5), 0);
  };
  mmmck chunk{};
  prepare(chunk);
  // Comes after prepare, so that the setup's own host calls are not counted.
  faults.Reset();
  ASSERT_EQ(routine.run(file, chunk), 0);
  const uint64_t writes = faults.Calls(FileOp::Write);
  const uint64_t seeks = faults.Calls(FileOp::Seek);
  EXPECT_LE(writes + seeks, 4u) << "no buffering: at most four host calls";

  for (FileOp op : {FileOp::Write, FileOp::Seek}) {
    const uint64_t calls = op == FileOp::Write ? writes : seeks;
    // Calls are numbered from 1. A routine with two writes and one seek, for example, gets three
    // failing runs, each from a fresh start.
    for (uint64_t k = 1; k <= calls; ++k) {
      prepare(chunk);
      faults.Reset();
      faults.FailCall(op, k);
      EXPECT_EQ(routine.run(file, chunk),
                op == FileOp::Write ? MMIOERR_CANNOTWRITE : MMIOERR_CANNOTSEEK)
          << FileOpName(op) << " call " << k;
    }
  }
  // Routines that make no write, such as a skip, have nothing to cut short.
  if (writes > 0) {
    prepare(chunk);
    faults.Reset();
    faults.FailCall(FileOp::Write, 1, 1u);
    EXPECT_EQ(routine.run(file, chunk), MMIOERR_CANNOTWRITE)
        << "a short write is a failed write";
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllRoutines, ChunkRoutineFailures,
    ::testing::Values(
        RoutineCase{"CreateList",
                    [](host::Handle f, mmmck &c) {
                      return mmmCreateChunk(f, &c, MMIO_CREATELIST);
                    }},
        RoutineCase{
            "CreatePlain",
            [](host::Handle f, mmmck &c) { return mmmCreateChunk(f, &c, 0); }},
        RoutineCase{
            "Write",
            [](host::Handle f, mmmck &c) { return mmmWrite(f, &c, "abc", 3); }},
        RoutineCase{"Skip", [](host::Handle f,
                               mmmck &c) { return mmmSkip(f, &c, 10); }},
        RoutineCase{
            "AscendRecompute",
            [](host::Handle f, mmmck &c) { return mmmAscend(f, &c, 1); }},
        RoutineCase{
            "AscendAsRecorded",
            [](host::Handle f, mmmck &c) { return mmmAscend(f, &c, 0); }},
        RoutineCase{"WriteChunkWithRecord",
                    [](host::Handle f, mmmck &c) {
                      // The odd count of 3 brings in the pad byte as well.
                      return mmmWriteChunk(f, Fcc("odd "), "abc", 3, &c);
                    }},
        RoutineCase{"WriteChunkWithoutRecord",
                    [](host::Handle f, mmmck &) {
                      return mmmWriteChunk(f, Fcc("odd "), "abc", 3, nullptr);
                    }},
        RoutineCase{"WriteToFile",
                    [](host::Handle f, mmmck &) {
                      return mmmWriteToFile(f, "abcd", 4);
                    }}),
    [](const ::testing::TestParamInfo<RoutineCase> &info) {
      return info.param.name;
    });

TEST_F(ChunkRoutines, FailedWriteLeavesTheSizeUnchanged) {
  mmmck chunk{};
  chunk.ckid = Fcc("data");
  ASSERT_EQ(mmmCreateChunk(file, &chunk, 0), 0);
  // Creating the chunk has already written through the injector, so the 1 counts from this point
  // on.
  faults.FailCall(FileOp::Write, 1);
  EXPECT_EQ(mmmWrite(file, &chunk, "abc", 3), MMIOERR_CANNOTWRITE);
  // The size may grow only after the host call has succeeded, or the record would claim bytes that
  // are not in the file.
  EXPECT_EQ(chunk.cksize, 0u);
  faults.FailCall(FileOp::Seek, 1);
  EXPECT_EQ(mmmSkip(file, &chunk, 8), MMIOERR_CANNOTSEEK);
  EXPECT_EQ(chunk.cksize, 0u);
}

TEST_F(ChunkRoutines, NullRecordOrDataIsRefusedWithoutHostCalls) {
  // Opening the file in the fixture went through the injector, so the count has to start afresh
  // for the zero below.
  faults.Reset();
  EXPECT_EQ(mmmCreateChunk(file, nullptr, 0), MMIOERR_CANNOTWRITE);
  EXPECT_EQ(mmmWrite(file, nullptr, "a", 1), MMIOERR_CANNOTWRITE);
  mmmck chunk{};
  EXPECT_EQ(mmmWrite(file, &chunk, nullptr, 1), MMIOERR_CANNOTWRITE);
  // Skip and ascend report a refused argument as a seek error, the other routines as a write
  // error.
  EXPECT_EQ(mmmSkip(file, nullptr, 1), MMIOERR_CANNOTSEEK);
  EXPECT_EQ(mmmAscend(file, nullptr, 1), MMIOERR_CANNOTSEEK);
  EXPECT_EQ(mmmWriteChunk(file, Fcc("none"), nullptr, 4, &chunk),
            MMIOERR_CANNOTWRITE);
  EXPECT_EQ(mmmWriteToFile(file, nullptr, 4), MMIOERR_CANNOTWRITE);
  EXPECT_EQ(faults.TotalCalls(), 0u);
}

} // namespace
} // namespace sandrel::test
