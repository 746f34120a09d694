// The repair on recordings with bytes flipped in what it reads: the
// provisional header lists, closed segments' indexes, chunk headers. What
// can be rebuilt from the chunks comes out as the file Close writes; what
// cannot is reported damaged and left as it was. Never is a file called
// repaired that the structure checker rejects or that lost chunks.
#include <gtest/gtest.h>

#include <cstring>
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
  ScopedRepairFiles scope(files);
  ASSERT_EQ(SandrelRepairFile("take.avi", nullptr, nullptr),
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
  ScopedRepairFiles scope(files);
  EXPECT_EQ(SandrelRepairFile("take.avi", nullptr, nullptr),
            SANDREL_REPAIR_DAMAGED);
  EXPECT_EQ(entry->file->FirstDifference(mutated), std::nullopt);
  const uint64_t region = twinReport_->headerRegionEnd;
  EXPECT_LT(entry->bytesRead, 2 * region + (1u << 17))
      << "of a header region of " << region << " bytes";
}

} // namespace
} // namespace sandrel::test
