// Durability on request: without syncMilliseconds nothing is synced; with
// it the provisional header is synced before the first chunk counts, the
// data at most that long after it was written (at the next Write), and
// Close syncs before and after it writes "AVI ". A failed sync fails the
// call that made it. (What a power cut keeps is tested in the repair's
// power-cut model.)
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/WriterFixture.h"

namespace sandrel::test {
namespace {

class Durability : public WriterFixture {
protected:
  void OpenWith(uint32_t syncMilliseconds) {
    SandrelOptions options{};
    options.structSize = sizeof options;
    options.syncMilliseconds = syncMilliseconds;
    ASSERT_EQ(writer->SetOptions(&options), 0);
    OpenWriter(MainHeader(100));
    AddVideo(4, 2);
  }
  int32_t WriteFrame() {
    const uint8_t frame[24] = {1, 2, 3};
    return writer->Write(0, frame, sizeof frame, 0x6264, AVIIF_KEYFRAME);
  }
  uint64_t Syncs() const { return faults.Calls(FileOp::Sync); }
};

TEST_F(Durability, NothingIsSyncedWithoutTheOption) {
  OpenWith(0);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(WriteFrame(), 0);
  }
  writer->AddMarker(0, 0, "late", nullptr, nullptr, nullptr);
  ASSERT_EQ(WriteFrame(), 0); // rewrites the provisional lists
  ASSERT_EQ(writer->Close(51, 0), 0);
  EXPECT_EQ(Syncs(), 0u);
}

TEST_F(Durability, SyncPointsOfTheCrashProtocol) {
  OpenWith(60000); // no Write of this test comes that late
  ASSERT_EQ(WriteFrame(), 0);
  EXPECT_EQ(Syncs(), 1u) << "the provisional header, before the first chunk";
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(WriteFrame(), 0);
  }
  EXPECT_EQ(Syncs(), 1u) << "no data is due yet";
  const uint64_t beforeClose = Syncs();
  const uint64_t writesBeforeClose = faults.Calls(FileOp::Write);
  ASSERT_EQ(writer->Close(51, 0), 0);
  // The segment's close step by step, the head copy, the rewrite, and
  // "AVI " with a sync before and after it.
  EXPECT_GE(Syncs() - beforeClose, 5u);
  EXPECT_GT(faults.Calls(FileOp::Write), writesBeforeClose);
  EXPECT_EQ(Bytes(8, 4), (std::vector<uint8_t>{'A', 'V', 'I', ' '}));
}

TEST_F(Durability, DataIsSyncedByTheFirstWriteWhenItIsDue) {
  OpenWith(1);
  ASSERT_EQ(WriteFrame(), 0);
  const uint64_t afterFirst = Syncs();
  // Longer than the interval and than the clock's steps (a Windows tick is
  // about 16 ms).
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  ASSERT_EQ(WriteFrame(), 0);
  EXPECT_EQ(Syncs(), afterFirst + 1) << "the first frame was due";
  ASSERT_EQ(writer->Close(2, 0), 0);
}

TEST_F(Durability, FailedSyncFailsTheCallThatMadeIt) {
  OpenWith(1);
  faults.FailCall(FileOp::Sync, 1);
  EXPECT_EQ(WriteFrame(), AVIERR_FILEWRITE);
  EXPECT_EQ(SandrelLastError().operation, uint32_t{SANDREL_OP_SYNC});
  ASSERT_EQ(WriteFrame(), 0) << "the next Write tries again";
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  faults.FailCall(FileOp::Sync, 1);
  EXPECT_EQ(WriteFrame(), AVIERR_FILEWRITE) << "a due sync that fails";
  ASSERT_EQ(WriteFrame(), 0);
  faults.FailFrom(FileOp::Sync, 1);
  EXPECT_EQ(writer->Close(2, 0), AVIERR_FILEWRITE);
  EXPECT_EQ(SandrelLastError().operation, uint32_t{SANDREL_OP_SYNC});
}

} // namespace
} // namespace sandrel::test
