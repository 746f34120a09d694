// The repair on recordings with bytes flipped in what it reads: the
// provisional header lists, closed segments' indexes, chunk headers, a
// table of chosen places and random ones. What can be rebuilt from the
// chunks comes out as the file Close writes; what cannot is reported
// damaged and left as it was. Never is a file called repaired that the
// structure checker rejects or that lost chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <functional>
#include <string>
#include <vector>

#include "RecordingScript.h"
#include "SandrelRepair.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint32_t kMiB = 1u << 20;

// Three segments of video and audio with markers; some video frames of the
// first segment are not key frames, so that flags lost from a closed
// segment's indexes would show. The recording stops in its third segment.
RecordingScript ThreeSegments() {
  RecordingScript script;
  script.name = "three segments";
  script.severalSegments = true;
  script.dropPayloads = true;
  script.steps.push_back({true, 0, 0, 0});
  script.steps.push_back({true, 0, 0, 0});
  for (uint32_t i = 0; i < 90; ++i) {
    const uint32_t flags = i < 30 && i % 3 == 2 ? 0u : AVIIF_KEYFRAME;
    script.steps.push_back({false, 0, 48 * kMiB + 2 * i + 1, flags});
    script.steps.push_back({false, 1, 4 * (kMiB / 4 + i), AVIIF_KEYFRAME});
  }
  return script;
}

// Where the first occurrence of the four characters lies in the header
// region (before the first 'movi' list), or 0.
uint64_t FindInHeader(const SparseFile &file, const char (&tag)[5],
                      uint64_t from = 12) {
  std::vector<uint8_t> head(1u << 20);
  if (!file.Read(0, head.data(), head.size())) {
    return 0;
  }
  for (size_t at = from; at + 4 <= head.size(); ++at) {
    if (std::memcmp(&head[at], tag, 4) == 0) {
      return at;
    }
    if (std::memcmp(&head[at], "movi", 4) == 0) {
      return 0;
    }
  }
  return 0;
}

enum class Expect {
  Rebuilt, ///< repaired into the file Close writes
  Damaged, ///< reported damaged, left as it was
  Sound,   ///< either of the two above, or repaired keeping every chunk
  Junked,  ///< repaired, the one damaged chunk kept as filler
};

struct Mutation {
  std::string name;
  /// Where the flipped bytes lie, from the unfinished file and the closed
  /// twin's structure.
  std::function<uint64_t(const SparseFile &, const avi::AviReport &)> at;
  std::vector<uint8_t> flips; ///< XORed into the bytes from there
  Expect expect;
};

// The standard index chunk of stream in segment, as the twin has it.
const avi::IndexChunkInfo &IndexChunk(const avi::AviReport &twin,
                                      uint32_t segment, int stream) {
  for (const avi::IndexChunkInfo &chunk : twin.indexChunks) {
    if (chunk.segment == segment && chunk.stream == stream) {
      return chunk;
    }
  }
  ADD_FAILURE() << "no index chunk of stream " << stream << " in segment "
                << segment;
  return twin.indexChunks.front();
}

// The n-th chunk of stream in segment.
const avi::ChunkInfo &DataChunk(const avi::AviReport &twin, uint32_t segment,
                                int stream, size_t n) {
  for (const avi::ChunkInfo &chunk : twin.streams[stream].chunks) {
    if (chunk.segment == segment && n-- == 0) {
      return chunk;
    }
  }
  ADD_FAILURE() << "no such chunk in segment " << segment;
  return twin.streams[stream].chunks.front();
}

std::vector<Mutation> Mutations() {
  auto header = [](const char(&tag)[5], int64_t delta, int nth = 0) {
    return [&tag, delta, nth](const SparseFile &file, const avi::AviReport &) {
      uint64_t at = FindInHeader(file, tag);
      for (int i = 0; i < nth && at != 0; ++i) {
        at = FindInHeader(file, tag, at + 4);
      }
      EXPECT_NE(at, 0u) << tag;
      return static_cast<uint64_t>(static_cast<int64_t>(at) + delta);
    };
  };
  auto indexChunk = [](uint32_t segment, int stream, uint64_t delta) {
    return [=](const SparseFile &, const avi::AviReport &twin) {
      return IndexChunk(twin, segment, stream).offset + delta;
    };
  };
  auto dataChunk = [](uint32_t segment, int stream, size_t n, uint64_t delta) {
    return [=](const SparseFile &, const avi::AviReport &twin) {
      return DataChunk(twin, segment, stream, n).offset + delta;
    };
  };
  auto idx1 = [](uint64_t delta) {
    return [=](const SparseFile &, const avi::AviReport &twin) {
      return twin.idx1Offset + delta;
    };
  };
  // The 'indx' chunk's dwChunkId lies 16 bytes behind its FOURCC, the
  // first entry's offset 32 bytes behind.
  return {
      {"marker list size smaller", header("mrks", -4), {0x08}, Expect::Rebuilt},
      {"marker list size larger", header("mrks", -2), {0x01}, Expect::Rebuilt},
      {"marker size", header("mark", -4), {0x10}, Expect::Damaged},
      {"marker text no longer UTF-8",
       header("chap", 8),
       {0x80},
       Expect::Damaged},
      {"super index chunk id, code",
       header("indx", 18),
       {0x20},
       Expect::Rebuilt},
      {"super index chunk id, stream",
       header("indx", 16, 1),
       {0x01},
       Expect::Rebuilt},
      {"super index entry offset", header("indx", 33), {0x40}, Expect::Rebuilt},
      {"super index entry size", header("indx", 40), {0x04}, Expect::Rebuilt},
      {"closed standard index size",
       indexChunk(0, 0, 4),
       {0x5A, 0x01},
       Expect::Rebuilt},
      {"closed standard index entry count",
       indexChunk(1, 1, 12),
       {0x01},
       Expect::Rebuilt},
      {"closed standard index chunk id",
       indexChunk(1, 0, 16),
       {0x20},
       Expect::Rebuilt},
      {"closed standard index base",
       indexChunk(1, 1, 21),
       {0x10},
       Expect::Rebuilt},
      {"closed standard index entry offset",
       indexChunk(0, 0, 32 + 8 * 4 + 1),
       {0x33},
       Expect::Rebuilt},
      {"closed standard index entry size",
       indexChunk(1, 0, 32 + 8 * 2 + 4),
       {0x42},
       Expect::Rebuilt},
      {"idx1 size", idx1(4), {0x10}, Expect::Rebuilt},
      {"idx1 entry offset", idx1(8 + 16 * 5 + 9), {0x08}, Expect::Rebuilt},
      {"idx1 entry chunk id", idx1(8 + 16 * 6 + 2), {0x01}, Expect::Rebuilt},
      {"closed segment's chunk id names no stream",
       dataChunk(1, 0, 3, 1),
       {0x07},
       Expect::Damaged},
      {"closed segment's chunk size",
       dataChunk(0, 1, 7, 6),
       {0x01},
       Expect::Damaged},
      {"open segment's chunk id names no stream",
       dataChunk(2, 1, 2, 0),
       {0x09},
       Expect::Junked},
      {"closed segment's 'movi' size",
       [](const SparseFile &, const avi::AviReport &twin) {
         return twin.segments[1].moviOffset + 4;
       },
       {0x11},
       Expect::Sound},
      {"closed segment's RIFF size",
       [](const SparseFile &, const avi::AviReport &twin) {
         return twin.segments[1].offset + 5;
       },
       {0x01},
       Expect::Sound},
      {"stream format size", header("strf", 4, 1), {0x02}, Expect::Sound},
      // Stream header values AddStream never leaves: a type no longer
      // "auds" over an audio time base, a bitmap wider than 'avih', an
      // audio rate that is not its format's byte rate.
      {"audio stream type", header("auds", 2), {0x04}, Expect::Damaged},
      {"video width", header("strf", 8 + 7), {0x80}, Expect::Damaged},
      {"audio rate", header("strh", 8 + 24 + 2, 1), {0x10}, Expect::Damaged},
  };
}

class MutatedRecording : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const RecordingScript script = ThreeSegments();
    unfinished_ =
        new SparseFile(RunScript(script, SIZE_MAX, SIZE_MAX, false).file);
    twin_ = new SparseFile(RunScript(script, SIZE_MAX, SIZE_MAX).file);
    twinReport_ = new avi::AviReport(avi::CheckAviStructure(*twin_));
  }
  static void TearDownTestSuite() {
    delete unfinished_;
    delete twin_;
    delete twinReport_;
  }

  static SparseFile *unfinished_;
  static SparseFile *twin_;
  static avi::AviReport *twinReport_;
};

SparseFile *MutatedRecording::unfinished_ = nullptr;
SparseFile *MutatedRecording::twin_ = nullptr;
avi::AviReport *MutatedRecording::twinReport_ = nullptr;

TEST_F(MutatedRecording, TheUnmutatedRecordingRepairsIntoItsClosedTwin) {
  ASSERT_TRUE(twinReport_->errors.empty()) << twinReport_->ErrorText();
  ASSERT_EQ(twinReport_->segments.size(), 3u);
  MemoryRepairFiles files;
  const auto entry = files.Put("take.avi", *unfinished_);
  ASSERT_EQ(RepairIn(files, "take.avi", nullptr, nullptr),
            SANDREL_REPAIR_REPAIRED);
  EXPECT_EQ(entry->file->FirstDifference(*twin_), std::nullopt);
}

TEST_F(MutatedRecording, ADamagedHeadIsLookedForInTheHeaderRegionOnly) {
  // With the head's lists damaged the repair looks for a head copy; one
  // can only lie in the header region, in front of the first 'movi' list.
  SparseFile mutated = *unfinished_;
  const uint8_t damage[4] = {'h', 'd', 'r', 'L'};
  mutated.Write(FindInHeader(mutated, "hdrl"), damage, sizeof damage);
  MemoryRepairFiles files;
  const auto entry = files.Put("take.avi", mutated);
  EXPECT_EQ(RepairIn(files, "take.avi", nullptr, nullptr),
            SANDREL_REPAIR_DAMAGED);
  EXPECT_EQ(entry->file->FirstDifference(mutated), std::nullopt);
  const uint64_t region = twinReport_->headerRegionEnd;
  EXPECT_LT(entry->bytesRead, 2 * region + (1u << 17))
      << "of a header region of " << region << " bytes";
}

// Repairs mutated in memory and checks that the outcome is sound: repaired
// into a file the structure checker accepts with every chunk kept, or
// reported damaged (or not ours) and left as it was. Returns the status and the
// result.
int32_t RepairSoundly(const SparseFile &mutated, const avi::AviReport &twin,
                      SparseFile &result, size_t lost = 0) {
  size_t twinChunks = 0;
  for (const avi::StreamInfo &stream : twin.streams) {
    twinChunks += stream.chunks.size();
  }
  MemoryRepairFiles files;
  const auto entry = files.Put("take.avi", mutated);
  SandrelRepairReport report{};
  const int32_t status = RepairIn(files, "take.avi", nullptr, &report);
  result = *entry->file;
  if (status == SANDREL_REPAIR_REPAIRED) {
    const avi::AviReport check = avi::CheckAviStructure(result);
    EXPECT_TRUE(check.errors.empty()) << check.ErrorText();
    size_t kept = 0;
    for (uint32_t i = 0; i < SANDREL_REPAIR_MAX_STREAMS; ++i) {
      kept += report.chunksKept[i];
    }
    EXPECT_EQ(kept + lost, twinChunks) << "chunks were lost";
    EXPECT_EQ(report.damagedSpanCount, lost);
  } else {
    // Damaged, or (the first RIFF's header hit) no recording of ours.
    EXPECT_TRUE(status == SANDREL_REPAIR_DAMAGED ||
                status == SANDREL_REPAIR_NOT_OURS)
        << SandrelRepairStatusText(status);
    EXPECT_EQ(result.FirstDifference(mutated), std::nullopt)
        << "a damaged file is left as it was";
  }
  return status;
}

TEST_F(MutatedRecording, EachMutationIsRebuiltOrReportedDamaged) {
  ASSERT_TRUE(twinReport_->errors.empty()) << twinReport_->ErrorText();
  for (const Mutation &mutation : Mutations()) {
    SCOPED_TRACE(mutation.name);
    SparseFile mutated = *unfinished_;
    const uint64_t at = mutation.at(mutated, *twinReport_);
    for (size_t i = 0; i < mutation.flips.size(); ++i) {
      uint8_t byte = 0;
      ASSERT_TRUE(mutated.Read(at + i, &byte, 1));
      byte ^= mutation.flips[i];
      mutated.Write(at + i, &byte, 1);
    }
    ASSERT_NE(mutated.FirstDifference(*unfinished_), std::nullopt);
    SparseFile result;
    const int32_t status =
        RepairSoundly(mutated, *twinReport_, result,
                      mutation.expect == Expect::Junked ? 1 : 0);
    switch (mutation.expect) {
    case Expect::Junked:
      EXPECT_EQ(status, SANDREL_REPAIR_REPAIRED);
      break;
    case Expect::Rebuilt:
      EXPECT_EQ(status, SANDREL_REPAIR_REPAIRED);
      if (status == SANDREL_REPAIR_REPAIRED) {
        EXPECT_EQ(result.FirstDifference(*twin_), std::nullopt);
      }
      break;
    case Expect::Damaged:
      EXPECT_EQ(status, SANDREL_REPAIR_DAMAGED);
      break;
    case Expect::Sound:
      break;
    }
  }
}

TEST_F(MutatedRecording, IndexesBehindAFinalHeaderAreCheckedToo) {
  // Close cut short before its last write, the first RIFF's header: the
  // header region is final, the indexes are all on disk, and those that
  // were damaged since are put right as in a recording never closed.
  SparseFile cut = *twin_;
  const uint8_t unfinishedForm[4] = {'J', 'U', 'N', 'Q'};
  cut.Write(8, unfinishedForm, sizeof unfinishedForm);
  const avi::IndexChunkInfo &last = IndexChunk(*twinReport_, 2, 1);
  struct Case {
    const char *name;
    uint64_t at;
    uint8_t flip;
  };
  const Case cases[] = {
      {"nothing", 0, 0},
      {"idx1 entry offset", twinReport_->idx1Offset + 8 + 16 * 3 + 9, 0x04},
      {"closed standard index size", IndexChunk(*twinReport_, 1, 0).offset + 5,
       0x01},
      {"last standard index entry count", last.offset + 12, 0x02},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SparseFile mutated = cut;
    uint8_t byte = 0;
    ASSERT_TRUE(mutated.Read(c.at, &byte, 1));
    byte ^= c.flip;
    mutated.Write(c.at, &byte, 1);
    SparseFile result;
    EXPECT_EQ(RepairSoundly(mutated, *twinReport_, result),
              SANDREL_REPAIR_REPAIRED);
    EXPECT_EQ(result.FirstDifference(*twin_), std::nullopt);
  }
}

TEST_F(MutatedRecording, RandomFlipsInWhatTheRepairReadsAreCaught) {
  // Bytes flipped at random in the header region, the segments' heads and
  // the closed segments' indexes.
  std::vector<std::pair<uint64_t, uint64_t>> areas{
      {12, twinReport_->headerRegionEnd},
      {twinReport_->idx1Offset,
       twinReport_->idx1Offset + 8 + 16 * uint64_t{twinReport_->idx1.size()}}};
  for (const avi::SegmentInfo &segment : twinReport_->segments) {
    areas.push_back({segment.offset, segment.offset + 24});
  }
  for (const avi::IndexChunkInfo &chunk : twinReport_->indexChunks) {
    if (chunk.segment + 1 < twinReport_->segments.size()) {
      areas.push_back(
          {chunk.offset, chunk.offset + 32 + 8 * uint64_t{chunk.entriesInUse}});
    }
  }
  std::mt19937_64 random(20261225);
  size_t repaired = 0;
  constexpr int kFlips = 600;
  for (int n = 0; n < kFlips; ++n) {
    const auto &[from, to] = areas[random() % areas.size()];
    const uint64_t at = from + random() % (to - from);
    const auto flip = static_cast<uint8_t>(n % 4 == 0 ? 1 + random() % 255
                                                      : 1u << (random() % 8));
    SCOPED_TRACE("byte " + std::to_string(at) + " xor " + std::to_string(flip));
    SparseFile mutated = *unfinished_;
    uint8_t byte = 0;
    ASSERT_TRUE(mutated.Read(at, &byte, 1));
    byte ^= flip;
    mutated.Write(at, &byte, 1);
    SparseFile result;
    repaired +=
        RepairSoundly(mutated, *twinReport_, result) == SANDREL_REPAIR_REPAIRED
            ? 1
            : 0;
  }
  std::printf("[ flips ] %d tried, %zu repaired, %zu damaged\n", kFlips,
              repaired, kFlips - repaired);
  EXPECT_GT(repaired, 0u);
}

} // namespace
} // namespace sandrel::test
