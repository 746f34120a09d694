// Failures while the header region is written: torn provisional header
// lists, allocations that fail, and Close writing "AVI " last whatever
// fails before.
#include <new>
#include <optional>

#include "HeaderRegionFixture.h"
#include "support/FailingNew.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint16_t kWb = kRegionWb;

// Passes every call on, and tears the planned write into the header lists
// (a write that starts inside [12, reserve)): half of its bytes reach the
// file and the write fails. Or it fails the write after that one, with
// nothing written.
class TornRegionWrites final : public ForwardingFiles {
public:
  explicit TornRegionWrites(host::FileServices &target)
      : ForwardingFiles(target) {}
  /// Tears the n-th write into the region from now on (0: none), or the
  /// write that follows it.
  void Tear(uint64_t n, uint64_t reserve, bool following = false) {
    tearAt_ = n;
    seen_ = 0;
    reserve_ = reserve;
    following_ = following;
    tearNext_ = false;
  }
  uint64_t seen() const { return seen_; }

  host::Handle CreateOutputFile(const host::PathChar *path, uint32_t access,
                                uint32_t shareMode, uint32_t disposition,
                                uint32_t attributes) override {
    position_ = 0;
    return Target().CreateOutputFile(path, access, shareMode, disposition,
                                     attributes);
  }
  bool WriteBytes(host::Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override {
    bool tear = tearNext_;
    tearNext_ = false;
    if (!tear && position_ >= 12 && position_ < reserve_ &&
        ++seen_ == tearAt_) {
      tear = !following_;
      tearNext_ = following_;
    }
    if (tear) {
      uint32_t part = 0;
      if (!following_) {
        Target().WriteBytes(file, data, count / 2, &part);
      }
      position_ += part;
      if (transferred != nullptr) {
        *transferred = 0;
      }
      return false;
    }
    const bool written = Target().WriteBytes(file, data, count, transferred);
    position_ += *transferred;
    return written;
  }
  int32_t SeekFile64(host::Handle file, const int64_t *distance,
                     uint64_t *newPosition, uint32_t origin) override {
    uint64_t position = 0;
    const int32_t result =
        Target().SeekFile64(file, distance, &position, origin);
    if (result == 0) {
      position_ = position;
      if (newPosition != nullptr) {
        *newPosition = position;
      }
    }
    return result;
  }

private:
  uint64_t position_ = 0;
  uint64_t tearAt_ = 0;
  uint64_t seen_ = 0;
  uint64_t reserve_ = 0;
  bool following_ = false;
  bool tearNext_ = false;
};

// A provisional header torn at any of its writes: the Write that made it
// reports the failure, the file position is where it was, the next Write
// writes the header again, and the file ends byte for byte as if nothing
// had failed; or Close right away finishes the file without the chunk.
TEST_F(HeaderRegion, TornProvisionalHeadersAreWrittenAgainByTheNextWrite) {
  struct Case {
    const char *name;
    uint32_t totalFrames;
    int failingFrame; // 0: the first Write; 7: the one that starts segment 1
    bool following;   // the write after the header's fails instead
  };
  const Case cases[] = {
      {"first Write", 100, 0, false},
      {"new segment", 100, 7, false},
      {"new segment of a region of several fillers", 200000000, 7, false},
      {"the 'AVIX' header after the provisional header", 100, 7, true},
  };
  TornRegionWrites torn(faults);
  ScopedFiles tornScope(torn);
  // A writer keeps the layer it was opened on until it closes its file:
  // the last one goes before the layer does.
  struct ReleaseWriter {
    std::unique_ptr<Sandrel> &writer;
    ~ReleaseWriter() { writer.reset(); }
  } releaseWriter{writer};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The recording without failures, and its region after the Write.
    torn.Tear(0, 0);
    writer = std::make_unique<Sandrel>();
    StartRecording(c.totalFrames);
    for (int frame = 0; frame <= c.failingFrame; ++frame) {
      ASSERT_EQ(WriteFrame(), 0);
    }
    const uint32_t reserve = Inspect().headerReserve();
    const std::vector<uint8_t> regionAfter = Bytes(0, reserve);
    for (int frame = c.failingFrame + 1; frame < 10; ++frame) {
      ASSERT_EQ(WriteFrame(), 0);
    }
    ASSERT_EQ(writer->Close(10, 1), 0);
    const std::vector<uint8_t> finished = Bytes(0, reserve);
    const uint64_t finishedSize = File()->Size();

    uint64_t tears = 0;
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      writer = std::make_unique<Sandrel>();
      StartRecording(c.totalFrames);
      for (int frame = 0; frame < c.failingFrame; ++frame) {
        ASSERT_EQ(WriteFrame(), 0);
      }
      torn.Tear(n, reserve, c.following);
      const int32_t failed = WriteFrame();
      if (torn.seen() < n) {
        EXPECT_EQ(failed, 0);
        break; // every write of the header has been torn once
      }
      ++tears;
      ASSERT_EQ(failed, AVIERR_FILEWRITE);
      EXPECT_EQ(Inspect().stream(0).header.dwLength,
                static_cast<uint32_t>(c.failingFrame))
          << "the chunk is not counted";
      torn.Tear(0, 0);
      if (c.failingFrame != 0 && n % 2 == 0) {
        // The host gives up instead: Close finishes the file from the
        // chunks written, whatever the torn header left in the region.
        ASSERT_EQ(writer->Close(7, 1), 0);
        const avi::AviReport report = avi::CheckAviStructure(*File());
        EXPECT_TRUE(report.errors.empty()) << report.ErrorText();
        EXPECT_EQ(ChunksOf(report, 0), 7u);
        EXPECT_EQ(report.markers.size(), 1u);
        continue;
      }
      ASSERT_EQ(WriteFrame(), 0);
      ASSERT_TRUE(Bytes(0, reserve) == regionAfter)
          << "the header is whole again";
      for (int frame = c.failingFrame + 1; frame < 10; ++frame) {
        ASSERT_EQ(WriteFrame(), 0);
      }
      ASSERT_EQ(writer->Close(10, 1), 0);
      EXPECT_TRUE(Bytes(0, reserve) == finished);
      EXPECT_EQ(File()->Size(), finishedSize);
      const avi::AviReport report = avi::CheckAviStructure(*File());
      EXPECT_TRUE(report.errors.empty()) << report.ErrorText();
      EXPECT_EQ(ChunksOf(report, 0), 10u);
    }
    EXPECT_GE(tears, c.totalFrames == 100 ? 1u : 4u);
  }
}

// The buffers of the provisional header come from the standard allocator;
// when they cannot be had, the first Write says so by its result and the
// next one tries again. The allocations fail from the k-th on; those of the
// in-memory files themselves (their pages) throw and end that round.
TEST_F(HeaderRegion, AllocationFailureForTheProvisionalHeaderIsAResult) {
  int reported = 0;
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    writer = std::make_unique<Sandrel>();
    StartRecording(100);
    int32_t result = 0;
    bool thrown = false;
    {
      ScopedFailingNew failing(k);
      try {
        result = WriteFrame();
      } catch (const std::bad_alloc &) {
        thrown = true;
      }
    }
    if (thrown) {
      continue;
    }
    if (result == 0) {
      break;
    }
    ++reported;
    ASSERT_EQ(result, AVIERR_MEMORY);
    EXPECT_EQ(Inspect().headerReserve(), 0u) << "nothing reserved yet";
    ASSERT_EQ(WriteFrame(), 0);
    ASSERT_EQ(writer->Close(1, 0), 0);
    const avi::AviReport report = avi::CheckAviStructure(*File());
    EXPECT_TRUE(report.errors.empty()) << report.ErrorText();
    EXPECT_EQ(ChunksOf(report, 0), 1u);
    EXPECT_EQ(report.markers.size(), 1u);
  }
  EXPECT_GE(reported, 2) << "the marker payload and the region's buffer";
}

// Close's writes failing one at a time, whole or short, and its seeks: a
// failed Close never leaves a file whose first RIFF says "AVI "; once every
// write succeeds the file is complete.
TEST_F(HeaderRegion, FileSaysAviOnlyOnceCloseHasWrittenEverything) {
  struct Case {
    FileOp op;
    std::optional<uint32_t> shortBy;
  };
  const Case cases[] = {
      {FileOp::Write, std::nullopt}, {FileOp::Write, 4u}, {FileOp::Seek, {}}};
  for (const uint32_t totalFrames : {100u, 200000000u}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << FileOpName(c.op) << " short by " << c.shortBy.value_or(0)
                   << ", frames " << totalFrames);
      uint64_t failures = 0;
      for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        faults.Reset();
        writer = std::make_unique<Sandrel>();
        StartRecording(totalFrames);
        for (int frame = 0; frame < 9; ++frame) {
          ASSERT_EQ(WriteFrame(), 0);
        }
        ASSERT_EQ(writer->Write(1, audio.data(), 400, kWb, 0), 0);
        faults.Reset();
        faults.FailCall(c.op, k, c.shortBy);
        const int32_t closed = writer->Close(9, 100);
        const std::string form = Tag(Bytes(8, 4), 0);
        if (faults.Calls(c.op) < k) {
          ASSERT_EQ(closed, 0);
          EXPECT_EQ(form, "AVI ");
          const avi::AviReport report = avi::CheckAviStructure(*File());
          EXPECT_TRUE(report.errors.empty()) << report.ErrorText();
          EXPECT_EQ(ChunksOf(report, 0), 9u);
          break;
        }
        ++failures;
        EXPECT_NE(closed, 0);
        EXPECT_EQ(form, "JUNQ");
      }
      EXPECT_GT(failures, 5u);
    }
  }
}
} // namespace
} // namespace sandrel::test
