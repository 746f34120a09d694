// The fault sweep on the stack that ships: the writer's write buffer and,
// when asked for, its write-behind queue, over the in-memory files with
// every call open to failure underneath them. Every call the stack makes
// on the files fails in turn, once and from then on, in three modes:
// synchronous, writing behind, and with the syncs of the crash protocol.
// No call may crash or return a code the writer does not return, a
// failure must be reported by some call, the writer must release the file
// and its memory, and a file whose Close reported success must hold
// exactly the chunks whose Write returned 0, well formed.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "output/ServicesFile.h"
#include "support/StackModes.h"
#include "support/WriterFixture.h"
#include "support/WrittenContent.h"
#include "writer/Internals.h"

namespace sandrel::test {
namespace {

struct Outcome {
  std::vector<int32_t> results;
  WrittenContent content;
  bool opened = false;
  int32_t closeResult = 0;

  bool AnyFailure() const {
    for (int32_t result : results) {
      if (result != 0) {
        return true;
      }
    }
    return false;
  }
};

class StackFaultSweep : public WriterFixture,
                        public ::testing::WithParamInterface<StackMode> {
protected:
  SandrelOptions Options() const {
    return StackOptions(GetParam(), 256u << 10);
  }

  // Two streams and markers, one added in the middle; chunks large enough
  // to pass the buffer (written straight from the caller's memory) among
  // small ones, odd audio chunks with pad bytes behind them.
  Outcome RunScript() {
    Outcome outcome;
    writer = std::make_unique<Sandrel>();
    const SandrelOptions options = Options();
    EXPECT_EQ(writer->SetOptions(&options), 0);
    // Interleaved: the chunks of a frame go into 'rec ' lists.
    const MainAVIHeader header = MainHeader(24, AVIF_ISINTERLEAVED);
    const int32_t opened =
        writer::Internals::OpenOn(*writer, stack, path.c_str(), &header);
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
    int writes = 0;
    auto write = [&](int32_t stream, uint32_t size, uint16_t code,
                     uint32_t flags) {
      if (markerEvery != 0 && writes++ % markerEvery == 0) {
        writer->AddMarker(writes, 0, "event", nullptr, nullptr, nullptr);
      }
      const int32_t result =
          writer->Write(stream, payload.data(), size, code, flags);
      outcome.results.push_back(result);
      if (result == 0) {
        outcome.content.AddChunk(stream, code, size);
      }
    };
    writer->AddMarker(0, 0, "start", nullptr, nullptr, nullptr);
    for (int frame = 0; frame < 24; ++frame) {
      if (frame == 7) {
        writer->AddMarker(7, 0, "middle", nullptr, nullptr, nullptr);
      }
      write(0, frame % 4 == 0 ? 150001 : 3001 + 16 * frame, 0x6364,
            frame % 3 == 0 ? AVIIF_KEYFRAME : 0);
      write(1, 1921 - 2 * (frame % 2), 0x6277, 0);
    }
    writer->AddMarker(10, 5, "late", "note", nullptr, nullptr);
    outcome.content.markers = Inspect().markerCount();
    outcome.closeResult = writer->Close(24, 24 * 480);
    outcome.results.push_back(outcome.closeResult);
    writer.reset();
    return outcome;
  }

  void ExpectSound(const Outcome &outcome, const std::string &what,
                   bool mustReport) {
    for (int32_t result : outcome.results) {
      EXPECT_TRUE(IsWriterResult(result)) << what << ": result " << result;
    }
    if (mustReport) {
      EXPECT_TRUE(outcome.AnyFailure()) << what
                                        << ": the failure was not "
                                           "reported";
    }
    EXPECT_EQ(memory.OpenHandles(), 0u) << what;
    EXPECT_EQ(heap.Outstanding(), 0) << what;
    if (outcome.closeResult == 0 && outcome.opened) {
      ++finishedFiles;
      EXPECT_TRUE(HoldsExactly(*File(), outcome.content)) << what;
    }
  }

  output::ServicesFileSystem stack{faults};
  std::vector<uint8_t> payload = std::vector<uint8_t>(160u << 10, 0x33);
  size_t finishedFiles = 0;
  /// A marker before every markerEvery-th Write (0: only the script's own).
  int markerEvery = 0;
};

TEST_P(StackFaultSweep, EveryFailedCallOnceAndFromThenOn) {
  faults.Reset();
  const Outcome clean = RunScript();
  ASSERT_FALSE(clean.AnyFailure());
  ASSERT_TRUE(HoldsExactly(*File(), clean.content));
  uint64_t counts[kFileOpCount] = {};
  for (size_t op = 0; op < kFileOpCount; ++op) {
    counts[op] = faults.Calls(static_cast<FileOp>(op));
  }
  // The buffer sends the file in few writes; the large chunks and Close's
  // rewrites of the header region add more.
  ASSERT_GT(counts[static_cast<size_t>(FileOp::Write)], 5u);
  ASSERT_LT(counts[static_cast<size_t>(FileOp::Write)], 200u);
  if (GetParam() == StackMode::Syncs) {
    ASSERT_GT(counts[static_cast<size_t>(FileOp::Sync)], 2u);
  }
  size_t runs = 0;
  for (FileOp op : {FileOp::Create, FileOp::Write, FileOp::Seek, FileOp::Close,
                    FileOp::Truncate, FileOp::Reserve, FileOp::Sync,
                    FileOp::QueryMaxSize}) {
    for (uint64_t k = 1; k <= counts[static_cast<size_t>(op)]; ++k) {
      for (bool persistent : {false, true}) {
        faults.Reset();
        if (persistent) {
          faults.FailFrom(op, k);
        } else {
          faults.FailCall(op, k);
        }
        // A refused reservation may be taken in its stride: the writer
        // then holds less room ahead.
        ExpectSound(RunScript(),
                    std::string(StackModeName(GetParam())) + ": " +
                        FileOpName(op) + " call " + std::to_string(k) +
                        (persistent ? " and every later one" : ""),
                    op != FileOp::Reserve);
        ++runs;
      }
    }
  }
  RecordProperty("runs", std::to_string(runs));
  RecordProperty("finished", std::to_string(finishedFiles));
  RecordProperty("writes",
                 std::to_string(counts[static_cast<size_t>(FileOp::Write)]));
  EXPECT_GT(runs, 20u);
  EXPECT_GT(finishedFiles, 0u) << "some failures leave a finished file";
}

// A write that reaches the files short (a full volume in the middle of
// the buffer's write) is a failure as well, in every position.
TEST_P(StackFaultSweep, ShortWritesAreReported) {
  faults.Reset();
  RunScript();
  const uint64_t writes = faults.Calls(FileOp::Write);
  for (uint64_t k = 1; k <= writes; ++k) {
    faults.Reset();
    faults.FailFrom(FileOp::Write, k, 3u);
    ExpectSound(RunScript(),
                std::string(StackModeName(GetParam())) +
                    ": disk full from write " + std::to_string(k),
                true);
  }
}

// A host that adds a marker before every fifth Write: its header lists are
// rewritten when the write buffer hands its bytes over, ahead of them; every
// write failed once and from then on leaves a sound file or a reported
// failure, with exactly the markers kept.
TEST_P(StackFaultSweep, MarkerRateHostEveryFailedWrite) {
  markerEvery = 5;
  faults.Reset();
  const Outcome clean = RunScript();
  ASSERT_FALSE(clean.AnyFailure());
  ASSERT_TRUE(HoldsExactly(*File(), clean.content));
  ASSERT_GE(clean.content.markers, 10u);
  const uint64_t writes = faults.Calls(FileOp::Write);
  for (uint64_t k = 1; k <= writes; ++k) {
    for (bool persistent : {false, true}) {
      faults.Reset();
      if (persistent) {
        faults.FailFrom(FileOp::Write, k);
      } else {
        faults.FailCall(FileOp::Write, k);
      }
      ExpectSound(RunScript(),
                  std::string(StackModeName(GetParam())) + ": markers, write " +
                      std::to_string(k) +
                      (persistent ? " and every later one" : ""),
                  true);
    }
  }
  // Writing behind, a failed write fails the writer; otherwise a single
  // failure is undone and Close finishes the file.
  if (GetParam() != StackMode::WriteBehind) {
    EXPECT_GT(finishedFiles, 0u);
  }
}

SANDREL_INSTANTIATE_STACK_MODES(StackFaultSweep);

} // namespace
} // namespace sandrel::test
