// Every host call and every heap allocation of a complete multi-segment
// file is made to fail in turn: each failure must be reported by the call
// it breaks, no call may crash, and the writer must release everything.
#include <gtest/gtest.h>

#include <set>

#include "support/WriterFixture.h"

namespace sandrel::test {
namespace {

constexpr uint32_t kQuarterGiB = 1u << 28;

struct Outcome {
  std::vector<int32_t> results;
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

  // A file of three segments with two streams and markers.
  Outcome RunScript() {
    Outcome outcome;
    writer = std::make_unique<Sandrel>();
    const MainAVIHeader header = MainHeader(50, GetParam());
    outcome.results.push_back(writer->Open(path.c_str(), &header));
    const AVIStreamHeader video = VideoHeader();
    const BITMAPINFOHEADER bitmap = Bitmap(320, 240);
    const AVIStreamHeader audio = AudioHeader();
    const WAVEFORMATEX pcm = Pcm();
    outcome.results.push_back(
        writer->AddStream(nullptr, &video, &bitmap, sizeof bitmap));
    outcome.results.push_back(
        writer->AddStream(nullptr, &audio, &pcm, sizeof pcm));
    writer->AddMarker(0, 0, "start", nullptr, nullptr, nullptr);
    for (int frame = 0; frame < 16; ++frame) {
      outcome.results.push_back(
          writer->Write(0, payload.data(), kQuarterGiB, 0x6364,
                        frame % 3 == 0 ? AVIIF_KEYFRAME : 0));
      outcome.results.push_back(
          writer->Write(1, payload.data(), 19200, 0x6277, 0));
    }
    writer->AddMarker(10, 5, "late", "note", nullptr, nullptr);
    outcome.results.push_back(writer->Close(16, 16 * 4800));
    writer.reset();
    return outcome;
  }

  void ExpectSound(const Outcome &outcome, const std::string &what) {
    static const std::set<int32_t> kCodes = {0,
                                             AVIERR_MEMORY,
                                             AVIERR_BADPARAM,
                                             AVIERR_FILEREAD,
                                             AVIERR_FILEWRITE,
                                             AVIERR_FILEOPEN};
    for (int32_t result : outcome.results) {
      EXPECT_TRUE(kCodes.count(result) != 0) << what << ": result " << result;
    }
    EXPECT_TRUE(outcome.AnyFailure())
        << what << ": the failure was not reported";
    EXPECT_EQ(memory.OpenHandles(), 0u) << what;
    EXPECT_EQ(heap.Outstanding(), 0) << what;
  }

  std::vector<uint8_t> payload = std::vector<uint8_t>(64, 0x33);
};

TEST_P(FaultSweep, EveryFailedHostCallIsReportedAndReleased) {
  faults.Reset();
  const Outcome clean = RunScript();
  ASSERT_FALSE(clean.AnyFailure());
  uint64_t counts[kFileOpCount];
  for (size_t op = 0; op < kFileOpCount; ++op) {
    counts[op] = faults.Calls(static_cast<FileOp>(op));
  }
  ASSERT_GT(counts[static_cast<size_t>(FileOp::Write)], 50u);
  for (FileOp op : {FileOp::Create, FileOp::Write, FileOp::Close, FileOp::Seek,
                    FileOp::QueryMaxSize}) {
    for (uint64_t k = 1; k <= counts[static_cast<size_t>(op)]; ++k) {
      faults.Reset();
      faults.FailCall(op, k);
      ExpectSound(RunScript(),
                  std::string(FileOpName(op)) + " call " + std::to_string(k));
    }
  }
}

TEST_P(FaultSweep, ShortWritesAreReported) {
  faults.Reset();
  RunScript();
  const uint64_t writes = faults.Calls(FileOp::Write);
  for (uint64_t k = 1; k <= writes; ++k) {
    faults.Reset();
    faults.FailCall(FileOp::Write, k, 1u);
    ExpectSound(RunScript(), "short write " + std::to_string(k));
  }
}

TEST_P(FaultSweep, EveryFailedAllocationIsReportedAndReleased) {
  const uint64_t before = heap.Allocations();
  RunScript();
  const uint64_t allocations = heap.Allocations() - before;
  ASSERT_GE(allocations, 5u);
  for (uint64_t k = 1; k <= allocations; ++k) {
    heap.FailAllocation(k);
    ExpectSound(RunScript(), "allocation " + std::to_string(k));
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndInterleaved, FaultSweep,
                         ::testing::Values(0u, uint32_t{AVIF_ISINTERLEAVED}),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                           return info.param == 0 ? "Plain" : "Interleaved";
                         });

} // namespace
} // namespace sandrel::test
