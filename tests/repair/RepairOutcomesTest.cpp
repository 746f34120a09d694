// What the repair does when it cannot do its work: too little room, a
// write that fails, arguments that are not paths; the copy it makes into an
// output path, an output that is the input, and finished files, whole or
// cut short.
#include <gtest/gtest.h>

#include "RecordingScript.h"
#include "SandrelRepair.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

// A recording whose writer never reached Close, and the file Close would
// have written for it (its markers are those of the first Write).
class RepairOutcomes : public ::testing::Test {
protected:
  RepairOutcomes() {
    script.name = "unfinished";
    script.steps.push_back({true, 0, 0, 0});
    for (uint32_t i = 0; i < 12; ++i) {
      script.steps.push_back({false, 0, 1001 + i, AVIIF_KEYFRAME});
      script.steps.push_back({false, 1, 960, AVIIF_KEYFRAME});
    }
    unfinished = RunScript(script, SIZE_MAX, SIZE_MAX, false).file;
    finished = RunScript(script, SIZE_MAX, SIZE_MAX).file;
    entry = files.Put("take.avi", unfinished);
  }

  int32_t Repair(const char *output = nullptr) {
    return RepairIn(files, "take.avi", output, &report);
  }

  RecordingScript script;
  SparseFile unfinished;
  SparseFile finished;
  MemoryRepairFiles files;
  std::shared_ptr<MemoryRepairFiles::Entry> entry;
  SandrelRepairReport report{};
};

TEST_F(RepairOutcomes, RepairsToWhatCloseWrites) {
  ASSERT_EQ(Repair(), SANDREL_REPAIR_REPAIRED);
  EXPECT_EQ(entry->file->FirstDifference(finished), std::nullopt);
  EXPECT_EQ(report.status, SANDREL_REPAIR_REPAIRED);
  EXPECT_EQ(report.streams, 2u);
  EXPECT_EQ(report.segments, 1u);
  EXPECT_EQ(report.chunksKept[0], 12u);
  EXPECT_EQ(report.chunksKept[1], 12u);
  EXPECT_EQ(report.fileSize, finished.Size());
  EXPECT_EQ(Repair(), SANDREL_REPAIR_ALREADY_FINISHED);
}

TEST_F(RepairOutcomes, EveryCodeOfAStreamIsIndexedAsCloseIndexesIt) {
  // Frames under "dc" with palette changes under "pc" between them, over
  // three segments: the torn segment's standard index must hold both codes
  // and name the stream's first chunk, as the writer's do.
  RecordingScript mixed;
  mixed.name = "mixed codes";
  mixed.severalSegments = true;
  mixed.dropPayloads = true;
  constexpr uint16_t kPc = 'p' | 'c' << 8;
  for (uint32_t i = 0; i < 90; ++i) {
    mixed.steps.push_back({false, 0, (48u << 20) + 2 * i, AVIIF_KEYFRAME,
                           static_cast<uint16_t>(i % 3 == 1 ? kPc : 0)});
    mixed.steps.push_back({false, 1, 1u << 20, AVIIF_KEYFRAME});
  }
  const SparseFile expected = RunScript(mixed, SIZE_MAX, SIZE_MAX).file;
  const auto cut =
      files.Put("mixed.avi", RunScript(mixed, SIZE_MAX, SIZE_MAX, false).file);
  ASSERT_EQ(RepairIn(files, "mixed.avi", nullptr, &report),
            SANDREL_REPAIR_REPAIRED);
  ASSERT_GE(report.segments, 3u);
  EXPECT_EQ(cut.get()->file->FirstDifference(expected), std::nullopt);
  const avi::AviReport checked = avi::CheckAviStructure(*cut->file);
  EXPECT_TRUE(checked.errors.empty()) << checked.ErrorText();
}

TEST_F(RepairOutcomes, WithoutRoomNothingChangesAndTheLackIsTold) {
  entry->freeSpace = 0;
  ASSERT_EQ(Repair(), SANDREL_REPAIR_NO_ROOM);
  const uint64_t needed = report.bytesNeeded;
  EXPECT_GT(needed, 0u);
  entry->freeSpace = needed - 1;
  ASSERT_EQ(Repair(), SANDREL_REPAIR_NO_ROOM);
  EXPECT_EQ(report.bytesNeeded, 1u);
  EXPECT_EQ(entry->writes, 0u);
  EXPECT_EQ(entry->file->FirstDifference(unfinished), std::nullopt);
  entry->freeSpace = needed;
  EXPECT_EQ(Repair(), SANDREL_REPAIR_REPAIRED);
  EXPECT_EQ(entry->file->FirstDifference(finished), std::nullopt);
}

TEST_F(RepairOutcomes, AFinishedHeaderNeedsNoRoom) {
  // Close cut short before its last write, on a full volume: the first
  // RIFF's header is written over bytes that are there.
  ScriptRun cut = RunScript(script, SIZE_MAX, SIZE_MAX, true, 0);
  SparseFile unfinishedHeader = cut.file;
  const uint8_t junq[4] = {'J', 'U', 'N', 'Q'};
  unfinishedHeader.Write(8, junq, 4);
  entry = files.Put("take.avi", unfinishedHeader);
  entry->freeSpace = 0;
  ASSERT_EQ(Repair(), SANDREL_REPAIR_REPAIRED);
  EXPECT_EQ(entry->file->FirstDifference(finished), std::nullopt);
}

TEST_F(RepairOutcomes, AnEarlierWritersHeaderWithTheHostsIndexFlagIsRepaired) {
  // Earlier writers let the host's AVIF_HASINDEX into the provisional
  // 'avih' (dwFlags at offset 44): in front of a segment still open it is
  // no final header.
  SparseFile earlier = unfinished;
  const uint8_t hasIndex = AVIF_HASINDEX;
  earlier.Write(44, &hasIndex, 1);
  entry = files.Put("take.avi", earlier);
  ASSERT_EQ(Repair(), SANDREL_REPAIR_REPAIRED);
  EXPECT_EQ(entry->file->FirstDifference(finished), std::nullopt);
}

TEST_F(RepairOutcomes, ChunksOfAStreamTheHeaderDoesNotNameCostNoOthers) {
  // Three whole '00dc' chunks and, second, one '01wb' chunk of a stream
  // that the header on disk does not name (its lists never reached the
  // disk): every '00dc' chunk is kept, the other becomes filler.
  RecordingScript video;
  video.name = "one stream";
  video.audio = false;
  for (uint32_t i = 0; i < 4; ++i) {
    video.steps.push_back({false, 0, 2001 + i, AVIIF_KEYFRAME});
  }
  const ScriptRun run = RunScript(video, SIZE_MAX, SIZE_MAX, false);
  // The chunk's last write is its data, behind its 8-byte header.
  const uint64_t stray = run.records[run.chunks[1].lastRecord].position - 8;
  SparseFile file = run.file;
  file.Write(stray, reinterpret_cast<const uint8_t *>("01wb"), 4);
  entry = files.Put("take.avi", file);
  ASSERT_EQ(Repair(), SANDREL_REPAIR_REPAIRED);
  EXPECT_EQ(report.chunksKept[0], 3u);
  const avi::AviReport check = avi::CheckAviStructure(*entry->file);
  EXPECT_TRUE(check.errors.empty()) << check.ErrorText();
  ASSERT_EQ(check.streams.size(), 1u);
  EXPECT_EQ(check.streams[0].chunks.size(), 3u);
  EXPECT_EQ(check.streams[0].header.length, 3u);
  uint8_t id[4] = {};
  ASSERT_TRUE(entry->file->Read(stray, id, 4));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(id), 4), "JUNK");
}

TEST_F(RepairOutcomes, AFailedWriteIsUndone) {
  ASSERT_EQ(Repair(), SANDREL_REPAIR_REPAIRED);
  const uint64_t writes = entry->writes;
  ASSERT_GT(writes, 3u);
  for (uint64_t k = 1; k <= writes; ++k) {
    entry = files.Put("take.avi", unfinished);
    entry->failWritesFrom = k;
    entry->failingWrites = 1;
    EXPECT_EQ(Repair(), SANDREL_REPAIR_IO_ERROR) << "write " << k << " fails";
    EXPECT_EQ(entry->file->FirstDifference(unfinished), std::nullopt)
        << "write " << k << " failed";
  }
}

TEST_F(RepairOutcomes, AFileLeftHalfRepairedRepairsAgain) {
  // Every write from the k-th on fails, so not even the undo gets through:
  // each step leaves a file that the next repair finishes the same way.
  ASSERT_EQ(Repair(), SANDREL_REPAIR_REPAIRED);
  const uint64_t writes = entry->writes;
  for (uint64_t k = 1; k <= writes; ++k) {
    entry = files.Put("take.avi", unfinished);
    entry->failWritesFrom = k;
    EXPECT_EQ(Repair(), SANDREL_REPAIR_IO_ERROR) << "writes fail from " << k;
    entry->failWritesFrom = 0;
    EXPECT_EQ(Repair(), SANDREL_REPAIR_REPAIRED) << "writes failed from " << k;
    EXPECT_EQ(entry->file->FirstDifference(finished), std::nullopt)
        << "writes failed from " << k;
  }
}

TEST_F(RepairOutcomes, ACopyIsRepairedAndTheOriginalKept) {
  ASSERT_EQ(Repair("fixed.avi"), SANDREL_REPAIR_REPAIRED);
  EXPECT_EQ(entry->file->FirstDifference(unfinished), std::nullopt);
  ASSERT_NE(files.At("fixed.avi"), nullptr);
  EXPECT_EQ(files.At("fixed.avi")->file->FirstDifference(finished),
            std::nullopt);
}

TEST_F(RepairOutcomes, AnOutputThatNamesTheInputIsARepairInPlace) {
  // The same path and another name of the same file (a hard link): the
  // output must not be created over the recording before it is read.
  for (const char *output : {"take.avi", "link.avi"}) {
    SCOPED_TRACE(output);
    entry = files.Put("take.avi", unfinished);
    files.Link("take.avi", "link.avi");
    ASSERT_EQ(Repair(output), SANDREL_REPAIR_REPAIRED);
    EXPECT_EQ(entry->file->FirstDifference(finished), std::nullopt);
  }
}

TEST_F(RepairOutcomes, AnOutputThatCannotBeFinishedIsRemoved) {
  struct Case {
    const char *name;
    std::optional<uint64_t> freeSpace;
    uint64_t failWritesFrom;
    int32_t status;
  };
  const Case cases[] = {
      {"the volume is full", 0, 0, SANDREL_REPAIR_NO_ROOM},
      {"the copy fails", std::nullopt, 1, SANDREL_REPAIR_IO_ERROR},
      {"the finishing fails", std::nullopt, 3, SANDREL_REPAIR_IO_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    files.newFiles.freeSpace = c.freeSpace;
    files.newFiles.failWritesFrom = c.failWritesFrom;
    EXPECT_EQ(Repair("fixed.avi"), c.status);
    EXPECT_EQ(files.At("fixed.avi"), nullptr) << "the output was left behind";
    EXPECT_EQ(entry->file->FirstDifference(unfinished), std::nullopt);
  }
}

TEST_F(RepairOutcomes, AFinishedFileIsCopiedAsItIs) {
  entry = files.Put("take.avi", finished);
  EXPECT_EQ(Repair(), SANDREL_REPAIR_ALREADY_FINISHED);
  ASSERT_EQ(Repair("copy.avi"), SANDREL_REPAIR_ALREADY_FINISHED);
  ASSERT_NE(files.At("copy.avi"), nullptr);
  EXPECT_EQ(files.At("copy.avi")->file->FirstDifference(finished),
            std::nullopt);
  EXPECT_EQ(entry->file->FirstDifference(finished), std::nullopt);
  EXPECT_EQ(entry->writes, 0u);
}

TEST_F(RepairOutcomes, AFinishedFileCutShortIsRefused) {
  RecordingScript large;
  large.name = "several segments";
  large.severalSegments = true;
  large.dropPayloads = true;
  for (uint32_t i = 0; i < 60; ++i) {
    large.steps.push_back({false, 0, 48u << 20, AVIIF_KEYFRAME});
    large.steps.push_back({false, 1, 1u << 20, AVIIF_KEYFRAME});
  }
  const SparseFile segments = RunScript(large, SIZE_MAX, SIZE_MAX).file;
  const avi::AviReport layout = avi::CheckAviStructure(segments);
  ASSERT_TRUE(layout.errors.empty()) << layout.ErrorText();
  ASSERT_GE(layout.segments.size(), 2u);
  struct Case {
    const char *name;
    const SparseFile &file;
    uint64_t size;
  };
  const Case cases[] = {
      {"one byte short", finished, finished.Size() - 1},
      {"in its data", finished, finished.Size() / 2},
      {"behind the first RIFF's header", finished, 12},
      {"in a later segment", segments, layout.segments[1].offset + 4096},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SparseFile cut = c.file;
    cut.Resize(c.size);
    entry = files.Put("take.avi", cut);
    EXPECT_EQ(Repair(), SANDREL_REPAIR_TRUNCATED);
    EXPECT_EQ(Repair("copy.avi"), SANDREL_REPAIR_TRUNCATED);
    EXPECT_EQ(files.At("copy.avi"), nullptr);
    EXPECT_EQ(entry->writes, 0u);
    EXPECT_EQ(entry->file->FirstDifference(cut), std::nullopt);
  }
  EXPECT_STRNE(SandrelRepairStatusText(SANDREL_REPAIR_TRUNCATED),
               SandrelRepairStatusText(-1));
}

TEST_F(RepairOutcomes, ArgumentsThatAreNoPaths) {
  EXPECT_EQ(RepairIn(files, nullptr, nullptr, &report),
            SANDREL_REPAIR_BAD_ARGUMENT);
  EXPECT_EQ(report.status, SANDREL_REPAIR_BAD_ARGUMENT);
  EXPECT_EQ(RepairIn(files, "", nullptr, nullptr), SANDREL_REPAIR_BAD_ARGUMENT);
  EXPECT_EQ(RepairIn(files, "take.avi", "", nullptr),
            SANDREL_REPAIR_BAD_ARGUMENT);
  EXPECT_EQ(RepairIn(files, "missing.avi", nullptr, nullptr),
            SANDREL_REPAIR_IO_ERROR);
  EXPECT_EQ(entry->file->FirstDifference(unfinished), std::nullopt);
}

} // namespace
} // namespace sandrel::test
