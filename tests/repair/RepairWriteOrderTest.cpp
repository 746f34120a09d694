// The calls a repair makes on its file, recorded: what it changes reaches
// the device before the form type "AVI " says the file is finished, and
// "AVI " before the repair says so; a sync that fails fails the repair and
// is undone like a write that fails; a repair into a copy makes the copy
// and its name durable before it reports the copy done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "RecordingScript.h"
#include "SandrelRepair.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

using Record = WriteJournal::Record;

bool IsForm(const Record &call) {
  return !call.sync && !call.truncation && call.position == 8 &&
         call.count == 4 && call.stored &&
         std::memcmp(call.bytes.data(), "AVI ", 4) == 0;
}

// Checks the order of calls of a repair that finished a file: every change
// first, then a sync, the form type "AVI " alone, a sync, nothing else.
void ExpectFinishingOrder(const std::vector<Record> &calls) {
  ASSERT_GE(calls.size(), 4u);
  const size_t n = calls.size();
  EXPECT_TRUE(calls[n - 1].sync) << "the last call is no sync";
  EXPECT_TRUE(IsForm(calls[n - 2])) << "the call before is not \"AVI \"";
  EXPECT_TRUE(calls[n - 3].sync) << "\"AVI \" is not written behind a sync";
  for (size_t i = 0; i + 2 < n; ++i) {
    const Record &call = calls[i];
    if (call.sync || call.truncation || call.position > 8 ||
        call.position + call.count < 12) {
      continue;
    }
    EXPECT_NE(std::memcmp(call.bytes.data() + (8 - call.position), "AVI ", 4),
              0)
        << "call " << i << " writes \"AVI \" before its time";
  }
}

// Recordings whose writer never reached Close, of several segments and of
// one, and the files Close would have written for them.
class RepairWriteOrder : public ::testing::Test {
protected:
  static RecordingScript Script(bool severalSegments) {
    RecordingScript script;
    script.name = severalSegments ? "several segments" : "one segment";
    script.severalSegments = severalSegments;
    script.dropPayloads = true;
    script.steps.push_back({true, 0, 0, 0});
    for (uint32_t i = 0; i < (severalSegments ? 60 : 12); ++i) {
      script.steps.push_back({false, 0,
                              (severalSegments ? 48u << 20 : 1001u) + 2 * i,
                              AVIIF_KEYFRAME});
      script.steps.push_back({false, 1, 960, AVIIF_KEYFRAME});
    }
    return script;
  }

  RepairWriteOrder() {
    for (const bool several : {true, false}) {
      const RecordingScript script = Script(several);
      (several ? unfinished : smallUnfinished) =
          RunScript(script, SIZE_MAX, SIZE_MAX, false).file;
      (several ? finished : smallFinished) =
          RunScript(script, SIZE_MAX, SIZE_MAX).file;
    }
    Reset();
  }

  void Reset() {
    entry = files.Put("take.avi", unfinished);
    entry->recordCalls = true;
  }

  int32_t Repair(const char *output = nullptr) {
    return RepairIn(files, "take.avi", output, &report);
  }

  SparseFile unfinished;
  SparseFile finished;
  SparseFile smallUnfinished; // copied whole by a repair into a copy
  SparseFile smallFinished;
  MemoryRepairFiles files;
  std::shared_ptr<MemoryRepairFiles::Entry> entry;
  SandrelRepairReport report{};
};

TEST_F(RepairWriteOrder, InPlaceEverythingIsDurableBeforeAviAndAviLast) {
  ASSERT_EQ(Repair(), SANDREL_REPAIR_REPAIRED);
  ASSERT_EQ(entry->file->FirstDifference(finished), std::nullopt);
  const std::vector<Record> &calls = entry->calls;
  ExpectFinishingOrder(calls);
  // The indexes and sizes behind the header region are durable before the
  // final header lists, which count them, are written.
  const avi::AviReport layout = avi::CheckAviStructure(finished);
  ASSERT_TRUE(layout.errors.empty()) << layout.ErrorText();
  ASSERT_GE(layout.segments.size(), 2u);
  const uint64_t regionEnd = layout.segments[0].moviOffset;
  size_t lastBehind = 0;
  size_t firstHeader = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].sync || calls[i].truncation) {
      continue;
    }
    if (calls[i].position >= regionEnd) {
      lastBehind = i;
    } else if (calls[i].position >= 12 && firstHeader == calls.size()) {
      firstHeader = i;
    }
  }
  ASSERT_LT(firstHeader, calls.size());
  EXPECT_LT(lastBehind, firstHeader);
  EXPECT_TRUE(
      std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(lastBehind),
                  calls.begin() + static_cast<std::ptrdiff_t>(firstHeader),
                  [](const Record &call) { return call.sync; }))
      << "no sync between the segments' indexes and the header lists";
}

TEST_F(RepairWriteOrder, ACopyAndItsNameAreDurableBeforeItIsDone) {
  entry = files.Put("take.avi", smallUnfinished);
  entry->recordCalls = true;
  files.newFiles.recordCalls = true;
  ASSERT_EQ(Repair("fixed.avi"), SANDREL_REPAIR_REPAIRED);
  EXPECT_TRUE(entry->calls.empty()) << "the original was written";
  const auto copy = files.At("fixed.avi");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->file->FirstDifference(smallFinished), std::nullopt);
  ExpectFinishingOrder(copy->calls);
  ASSERT_EQ(files.entrySyncs.size(), 1u);
  EXPECT_EQ(files.entrySyncs[0],
            std::make_pair(std::string("fixed.avi"), copy->calls.size()))
      << "the name was synced before the copy was whole";

  // A finished file copied as it is: synced, then its name.
  files.entrySyncs.clear();
  entry = files.Put("take.avi", smallFinished);
  ASSERT_EQ(Repair("copy.avi"), SANDREL_REPAIR_ALREADY_FINISHED);
  const auto whole = files.At("copy.avi");
  ASSERT_NE(whole, nullptr);
  ASSERT_FALSE(whole->calls.empty());
  EXPECT_TRUE(whole->calls.back().sync);
  ASSERT_EQ(files.entrySyncs.size(), 1u);
  EXPECT_EQ(files.entrySyncs[0],
            std::make_pair(std::string("copy.avi"), whole->calls.size()));
}

TEST_F(RepairWriteOrder, AFailedSyncFailsTheRepairAndIsUndone) {
  ASSERT_EQ(Repair(), SANDREL_REPAIR_REPAIRED);
  const uint64_t syncs = entry->syncs;
  ASSERT_GE(syncs, 2u);
  for (uint64_t k = 1; k <= syncs; ++k) {
    SCOPED_TRACE("sync " + std::to_string(k) + " of " + std::to_string(syncs));
    // Once: the undo gets through and leaves the recording as it was.
    Reset();
    entry->failSyncsFrom = k;
    entry->failingSyncs = 1;
    EXPECT_EQ(Repair(), SANDREL_REPAIR_IO_ERROR);
    EXPECT_EQ(entry->file->FirstDifference(unfinished), std::nullopt);
    // For good: the undo stops with it, and the file left repairs to the
    // same finished file.
    Reset();
    entry->failSyncsFrom = k;
    EXPECT_EQ(Repair(), SANDREL_REPAIR_IO_ERROR);
    entry->failSyncsFrom = 0;
    EXPECT_EQ(Repair(), SANDREL_REPAIR_REPAIRED);
    EXPECT_EQ(entry->file->FirstDifference(finished), std::nullopt);
  }
}

TEST_F(RepairWriteOrder, ACopyWhoseSyncFailsIsRemoved) {
  struct Case {
    const char *name;
    bool finishedInput;
    uint64_t failSyncsFrom;
    bool failEntrySyncs;
  };
  const Case cases[] = {
      {"a sync of the repaired copy", false, 1, false},
      {"the last sync of the repaired copy", false, 0, false},
      {"the name of the repaired copy", false, 0, true},
      {"the sync of a finished file's copy", true, 1, false},
      {"the name of a finished file's copy", true, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    entry = files.Put("take.avi",
                      c.finishedInput ? smallFinished : smallUnfinished);
    files.newFiles.failSyncsFrom = c.failSyncsFrom;
    files.failEntrySyncs = c.failEntrySyncs;
    if (c.failSyncsFrom == 0 && !c.failEntrySyncs) {
      // The last of the syncs a copy's repair makes.
      files.newFiles.failSyncsFrom = 0;
      ASSERT_EQ(Repair("probe.avi"), SANDREL_REPAIR_REPAIRED);
      files.newFiles.failSyncsFrom = files.At("probe.avi")->syncs;
      files.Remove(platform::FilePath::Utf8("probe.avi"));
    }
    EXPECT_EQ(Repair("fixed.avi"), SANDREL_REPAIR_IO_ERROR);
    EXPECT_EQ(files.At("fixed.avi"), nullptr) << "the output was left behind";
    EXPECT_EQ(entry->file->FirstDifference(c.finishedInput ? smallFinished
                                                           : smallUnfinished),
              std::nullopt);
  }
}

} // namespace
} // namespace sandrel::test
