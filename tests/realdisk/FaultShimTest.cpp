// A recording through the platform's own file layer onto a real disk, with
// each write call on the file failing in turn (the fault shim, preloaded
// into the recorder): short counts and interrupted calls must be ridden
// out, and after a full disk or an I/O error, a Close that returns 0 must
// leave a well-formed file holding exactly the chunks reported written.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "ChildRecording.h"
#include "support/TestFiles.h"

namespace sandrel::test {
namespace {

struct Fault {
  const char *mode;
  bool persistent;
  /// Whether the recording must succeed whatever call it hits.
  bool riddenOut;
};

const Fault kFaults[] = {
    {"short", false, true}, {"short", true, true},    {"eintr", false, true},
    {"eintr", true, true},  {"enospc", false, false}, {"enospc", true, false},
    {"eio", false, false},  {"eio", true, false},
};

class FaultShim : public ::testing::Test {
protected:
  ChildRecording Record(const std::map<std::string, std::string> &faults) {
    std::map<std::string, std::string> env = faults;
    env["LD_PRELOAD"] = SANDREL_FAULT_SHIM;
    env["SANDREL_SHIM_FILE"] = output.string();
    // The sanitizer runtime of an instrumented recorder comes after the
    // shim; that is intended.
    const char *asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] =
        std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    return RunRecorder(output, {}, env);
  }

  TempDir dir;
  std::filesystem::path output =
      std::filesystem::canonical(dir.path()) / "recording.avi";
};

TEST_F(FaultShim, EveryWriteCallFailingInTurn) {
  const std::filesystem::path count = dir / "calls";
  const ChildRecording clean = Record({{"SANDREL_SHIM_COUNT", count.string()}});
  ASSERT_TRUE(clean.exited && clean.exitStatus == 0) << clean.signal;
  ASSERT_EQ(clean.closeResult, 0);
  ASSERT_EQ(Violations(output, clean), "");
  long calls = 0;
  std::ifstream(count) >> calls;
  // Buffered runs and the large frames that bypass the buffer.
  ASSERT_GE(calls, 8) << "the recording must make several write calls";

  int scenarios = 0;
  int checked = 0;
  int failed = 0;
  for (const Fault &fault : kFaults) {
    for (long k = 1; k <= calls; ++k) {
      SCOPED_TRACE(::testing::Message()
                   << fault.mode << (fault.persistent ? " from" : " at")
                   << " write call " << k << " of " << calls);
      const ChildRecording child =
          Record({{"SANDREL_SHIM_MODE", fault.mode},
                  {"SANDREL_SHIM_CALL", std::to_string(k)},
                  {"SANDREL_SHIM_PERSIST", fault.persistent ? "1" : "0"}});
      ++scenarios;
      ASSERT_TRUE(child.exited && child.exitStatus == 0)
          << "signal " << child.signal << ", status " << child.exitStatus;
      ASSERT_TRUE(child.closed);
      if (fault.riddenOut) {
        EXPECT_EQ(child.writesFailed, 0u);
        EXPECT_EQ(child.closeResult, 0);
      }
      for (const int32_t result : child.failures) {
        EXPECT_EQ(result, AVIERR_FILEWRITE);
      }
      if (child.closeResult == 0) {
        EXPECT_EQ(Violations(output, child), "");
        ++checked;
      } else {
        EXPECT_EQ(child.closeResult, AVIERR_FILEWRITE);
        ++failed;
      }
    }
  }
  std::cout << "swept " << scenarios << " faults over " << calls
            << " write calls: " << checked << " files closed and checked, "
            << failed << " closes failed\n";
  EXPECT_GT(failed, 0) << "full disks and I/O errors must reach the writer";
}

TEST_F(FaultShim, AFailingCloseOfTheFileIsReported) {
  const ChildRecording child = Record({{"SANDREL_SHIM_MODE", "close"}});
  ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.signal;
  EXPECT_EQ(child.writesFailed, 0u);
  EXPECT_EQ(child.closeResult, AVIERR_FILEWRITE);
}

} // namespace
} // namespace sandrel::test
