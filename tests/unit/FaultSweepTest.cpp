// Every host call and every heap allocation of a complete multi-segment
// file is made to fail in turn, once or from then on (a full disk). Each
// failure must be reported by the call it breaks, the script goes on with
// its further calls, no call may crash, and the writer must release
// everything. Whenever Close then reports success, the file must be well
// formed and hold exactly the chunks whose Write returned 0 and the
// markers kept. A failure that is undone costs nothing but its own call:
// after a single failed call before Close, Close must succeed.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/WriterFixture.h"
#include "support/WrittenContent.h"

namespace sandrel::test {
namespace {

constexpr uint32_t kQuarterGiB = 1u << 28;

struct Outcome {
  std::vector<int32_t> results;
  WrittenContent content;
  bool opened = false;
  int32_t closeResult = 0;
  // Host calls and allocations made before Close.
  uint64_t callsBeforeClose[kFileOpCount] = {};
  uint64_t allocationsBeforeClose = 0;

  bool AnyFailure() const {
    for (int32_t result : results) {
      if (result != 0) {
        return true;
      }
    }
    return false;
  }
};

class FaultSweep : public WriterFixture,
                   public ::testing::WithParamInterface<uint32_t> {
protected:
  void SetUp() override {
    memory.largestFile = 1ull << 40;
    memory.DropWritesFrom(payload.data(), payload.size());
  }

  // A file of three segments with two streams and markers, one of them
  // added in the middle; odd audio chunks, so that pad bytes follow them.
  Outcome RunScript() {
    Outcome outcome;
    writer = std::make_unique<Sandrel>();
    const MainAVIHeader header = MainHeader(50, GetParam());
    const int32_t opened = writer->Open(path.c_str(), &header);
    outcome.results.push_back(opened);
    outcome.opened = opened == 0;
    const AVIStreamHeader video = VideoHeader();
    const BITMAPINFOHEADER bitmap = Bitmap(320, 240);
    const AVIStreamHeader audio = AudioHeader();
    // Blocks of one byte: audio chunks of odd sizes, with pad bytes.
    const WAVEFORMATEX pcm = Pcm(48000, 1, 8);
    for (bool isVideo : {true, false}) {
      const int32_t added =
          isVideo ? writer->AddStream(nullptr, &video, &bitmap, sizeof bitmap)
                  : writer->AddStream(nullptr, &audio, &pcm, sizeof pcm);
      outcome.results.push_back(added);
      if (added == 0) {
        outcome.content.AddStream();
      }
    }
    auto write = [&](int32_t stream, uint32_t size, uint16_t code,
                     uint32_t flags) {
      const int32_t result =
          writer->Write(stream, payload.data(), size, code, flags);
      outcome.results.push_back(result);
      if (result == 0) {
        outcome.content.AddChunk(stream, code, size);
      }
    };
    writer->AddMarker(0, 0, "start", nullptr, nullptr, nullptr);
    for (int frame = 0; frame < 16; ++frame) {
      if (frame == 7) {
        // The next Write puts it into the header lists on disk.
        writer->AddMarker(7, 0, "middle", nullptr, nullptr, nullptr);
      }
      write(0, kQuarterGiB, 0x6364, frame % 3 == 0 ? AVIIF_KEYFRAME : 0);
      write(1, 19201 - 2 * (frame % 2), 0x6277, 0);
    }
    writer->AddMarker(10, 5, "late", "note", nullptr, nullptr);
    outcome.content.markers = Inspect().markerCount();
    for (size_t op = 0; op < kFileOpCount; ++op) {
      outcome.callsBeforeClose[op] = faults.Calls(static_cast<FileOp>(op));
    }
    outcome.allocationsBeforeClose = heap.Allocations();
    outcome.closeResult = writer->Close(16, 16 * 4800);
    outcome.results.push_back(outcome.closeResult);
    writer.reset();
    return outcome;
  }

  // failedBeforeClose: the only failure hit a call made before Close, in
  // an open writer.
  void ExpectSound(const Outcome &outcome, const std::string &what,
                   bool failedBeforeClose, bool markerFailure = false) {
    for (int32_t result : outcome.results) {
      EXPECT_TRUE(IsWriterResult(result)) << what << ": result " << result;
    }
    // AddMarker reports nothing: a text it cannot convert is left out.
    EXPECT_TRUE(outcome.AnyFailure() || markerFailure)
        << what << ": the failure was not reported";
    EXPECT_EQ(memory.OpenHandles(), 0u) << what;
    EXPECT_EQ(heap.Outstanding(), 0) << what;
    if (failedBeforeClose) {
      EXPECT_EQ(outcome.closeResult, 0)
          << what << ": a single failure before Close was not undone";
    }
    if (outcome.closeResult == 0 && outcome.opened) {
      ++finishedFiles;
      EXPECT_TRUE(HoldsExactly(*File(), outcome.content)) << what;
    }
  }

  // The counts of the host calls a faultless run makes.
  std::vector<uint64_t> CleanCounts() {
    faults.Reset();
    const Outcome clean = RunScript();
    EXPECT_FALSE(clean.AnyFailure());
    EXPECT_TRUE(HoldsExactly(*File(), clean.content));
    std::vector<uint64_t> counts(kFileOpCount);
    for (size_t op = 0; op < kFileOpCount; ++op) {
      counts[op] = faults.Calls(static_cast<FileOp>(op));
    }
    return counts;
  }

  std::vector<uint8_t> payload = std::vector<uint8_t>(64, 0x33);
  size_t finishedFiles = 0;
};

TEST_P(FaultSweep, EveryFailedHostCallIsReportedAndUndone) {
  const std::vector<uint64_t> counts = CleanCounts();
  ASSERT_GT(counts[static_cast<size_t>(FileOp::Write)], 50u);
  size_t runs = 0;
  for (FileOp op :
       {FileOp::Create, FileOp::Write, FileOp::Close, FileOp::Seek,
        FileOp::QueryMaxSize, FileOp::ToWide, FileOp::ToMultiByte}) {
    const bool conversion = op == FileOp::ToWide || op == FileOp::ToMultiByte;
    for (uint64_t k = 1; k <= counts[static_cast<size_t>(op)]; ++k) {
      faults.Reset();
      faults.FailCall(op, k);
      const Outcome outcome = RunScript();
      const bool inWrites =
          (op == FileOp::Write || op == FileOp::Seek || conversion) &&
          k <= outcome.callsBeforeClose[static_cast<size_t>(op)];
      ExpectSound(outcome,
                  std::string(FileOpName(op)) + " call " + std::to_string(k),
                  inWrites, conversion);
      ++runs;
    }
  }
  EXPECT_GT(finishedFiles, runs / 2) << "most failures are undone";
}

TEST_P(FaultSweep, ShortWritesAreReportedAndUndone) {
  const uint64_t writes = CleanCounts()[static_cast<size_t>(FileOp::Write)];
  for (uint32_t shortBy : {1u, 7u}) {
    for (uint64_t k = 1; k <= writes; ++k) {
      faults.Reset();
      faults.FailCall(FileOp::Write, k, shortBy);
      const Outcome outcome = RunScript();
      // A write too short to lose shortBy bytes fails without writing.
      ExpectSound(
          outcome,
          "write " + std::to_string(k) + " short by " + std::to_string(shortBy),
          k <= outcome.callsBeforeClose[static_cast<size_t>(FileOp::Write)]);
    }
  }
}

// The disk fills up at the k-th write: every write from then on fails, the
// first of them after writing a part of its bytes or none.
TEST_P(FaultSweep, FullDiskIsReportedAndReleased) {
  const uint64_t writes = CleanCounts()[static_cast<size_t>(FileOp::Write)];
  for (std::optional<uint32_t> shortBy :
       {std::optional<uint32_t>{}, std::optional<uint32_t>{3}}) {
    for (uint64_t k = 1; k <= writes; ++k) {
      faults.Reset();
      faults.FailFrom(FileOp::Write, k, shortBy);
      ExpectSound(RunScript(),
                  "disk full from write " + std::to_string(k) +
                      (shortBy ? ", short" : ""),
                  false);
    }
  }
  // From the first write of Close on, nothing can be finished; before it,
  // nothing is lost that Write reported as written.
}

TEST_P(FaultSweep, FailedTruncationFailsTheFile) {
  // A failed chunk's remains are cut off as soon as it is undone, so that
  // no shorter chunk written in its place lies before them; Close cuts the
  // file at its final end once more.
  faults.Reset();
  faults.FailCall(FileOp::Write, 30, 1u);
  Outcome outcome = RunScript();
  ASSERT_EQ(outcome.closeResult, 0);
  EXPECT_EQ(outcome.callsBeforeClose[static_cast<size_t>(FileOp::Truncate)],
            1u);
  EXPECT_TRUE(HoldsExactly(*File(), outcome.content));
  // The first cut fails: the remains stay, so no chunk may follow them;
  // the second, Close's own, fails: the file is not finished.
  for (const uint64_t failing : {1u, 2u}) {
    faults.Reset();
    faults.FailCall(FileOp::Write, 30, 1u);
    faults.FailCall(FileOp::Truncate, failing);
    outcome = RunScript();
    EXPECT_EQ(outcome.closeResult, AVIERR_FILEWRITE) << failing;
    if (failing == 1) {
      const auto failed = std::find(outcome.results.begin(),
                                    outcome.results.end(), AVIERR_FILEWRITE);
      ASSERT_NE(failed, outcome.results.end());
      EXPECT_TRUE(std::all_of(failed, outcome.results.end(), [](int32_t r) {
        return r == AVIERR_FILEWRITE;
      })) << "a Write after the failed cut returned another result";
    }
    EXPECT_EQ(memory.OpenHandles(), 0u) << failing;
    EXPECT_EQ(heap.Outstanding(), 0) << failing;
  }
}

TEST_P(FaultSweep, EveryFailedAllocationIsReportedAndUndone) {
  const uint64_t before = heap.Allocations();
  RunScript();
  const uint64_t allocations = heap.Allocations() - before;
  ASSERT_GE(allocations, 5u);
  for (uint64_t k = 1; k <= allocations; ++k) {
    const uint64_t failing = heap.Allocations() + k;
    heap.FailAllocation(k);
    const Outcome outcome = RunScript();
    // Open's own allocation fails Open; any later one before Close is
    // undone.
    ExpectSound(outcome, "allocation " + std::to_string(k),
                outcome.opened && failing <= outcome.allocationsBeforeClose);
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndInterleaved, FaultSweep,
                         ::testing::Values(0u, uint32_t{AVIF_ISINTERLEAVED}),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                           return info.param == 0 ? "Plain" : "Interleaved";
                         });

} // namespace
} // namespace sandrel::test
