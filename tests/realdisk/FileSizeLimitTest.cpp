// A recording of 64 MiB frames under a file size limit (RLIMIT_FSIZE, as
// set by ulimit -f) just below and just above 2 GiB: the writer must stop
// with AVIERR_FILEWRITE before the limit, never be killed by SIGXFSZ, and
// Close must then finish a well-formed file holding every frame reported
// written.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <iostream>

#include "ChildRecording.h"
#include "support/TestFiles.h"

namespace sandrel::test {
namespace {

struct Limit {
  const char *name;
  uint64_t bytes;
};

void PrintTo(const Limit &limit, std::ostream *out) {
  *out << limit.name << " (" << limit.bytes << " bytes)";
}

class FileSizeLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(FileSizeLimit, WritesStopBeforeItAndTheFileIsFinished) {
  TempDir dir;
  struct statvfs volume {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &volume), 0);
  const uint64_t free = uint64_t{volume.f_bavail} * volume.f_frsize;
  if (free < (uint64_t{8} << 30)) {
    GTEST_SKIP() << "needs 8 GB free beside the temporary directory, has "
                 << (free >> 20) << " MiB";
  }
  const uint64_t limit = GetParam().bytes;
  const std::filesystem::path output = dir / "limited.avi";
  const ChildRecording child = RunRecorder(output, {std::to_string(limit)}, {});
  ASSERT_EQ(child.signal, 0)
      << "the recorder was killed (SIGXFSZ is " << SIGXFSZ << ")";
  ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.exitStatus;
  EXPECT_GT(child.writesDone, 0u);
  ASSERT_GT(child.writesFailed, 0u) << "the limit must stop the writes";
  for (const int32_t result : child.failures) {
    EXPECT_EQ(result, AVIERR_FILEWRITE);
  }
  const uint64_t size = std::filesystem::file_size(output);
  std::cout << child.writesDone << " frames written, " << child.writesFailed
            << " refused; the file has " << size << " bytes, the limit is "
            << limit << "\n";
  EXPECT_LE(size, limit);
  ASSERT_EQ(child.closeResult, 0);
  EXPECT_EQ(Violations(output, child), "");
}

std::string LimitName(const ::testing::TestParamInfo<Limit> &info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimit,
    ::testing::Values(Limit{"JustBelow2GiB", (uint64_t{1} << 31) - (1u << 20)},
                      Limit{"JustAbove2GiB",
                            (uint64_t{1} << 31) + (uint64_t{96} << 20)}),
    LimitName);

} // namespace
} // namespace sandrel::test
