// What a kill can take from a recording written behind: a paced host
// writes chunks through the stack that ships (the write buffer behind the
// queue) onto in-memory files whose every write may take a long time, as a
// stalling disk's do. Every write the files take is logged with the moment
// its bytes reached them; each chunk's moment of reaching them is compared
// with the moment its Write returned. A kill at any moment keeps every
// chunk that had reached the files, so the longest such lag is the most a
// kill can take: it must stay within the age bound the host chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "output/ServicesFile.h"
#include "support/ForwardingFiles.h"
#include "support/WriterFixture.h"
#include "support/WrittenContent.h"
#include "writer/Internals.h"

namespace sandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kDc = 0x6364;

// Files whose writes reach the files below at once and then hold the
// caller for delay, as a disk that takes the bytes and makes the writer
// wait for the device does; each write is logged.
class SlowFiles final : public ForwardingFiles {
public:
  struct Landed {
    uint64_t offset;
    uint32_t count;
    Clock::time_point at;
  };

  SlowFiles(host::FileServices &target, std::chrono::milliseconds delay)
      : ForwardingFiles(target), delay_(delay) {}

  bool WriteBytes(host::Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override {
    uint64_t position = 0;
    Target().SeekFile64(file, nullptr, &position, host::kSeekFromCurrent);
    const bool ok = Target().WriteBytes(file, data, count, transferred);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back({position, *transferred, Clock::now()});
    }
    if (delay_.count() != 0) {
      std::this_thread::sleep_for(delay_);
    }
    return ok;
  }

  std::vector<Landed> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

private:
  const std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::vector<Landed> log_;
};

struct Case {
  const char *name;
  uint32_t diskMilliseconds; ///< each write's time
  uint32_t boundMilliseconds; ///< SandrelOptions.writeBehindMilliseconds
  uint32_t chunkBytes;
  uint32_t perSecond;
  uint32_t chunks;
};

// Offsets of the '00dc' chunks of a finished file, in order.
std::vector<uint64_t> VideoChunkOffsets(const std::vector<uint8_t> &file) {
  std::vector<uint64_t> offsets;
  const uint8_t movi[] = {'m', 'o', 'v', 'i'};
  auto found = std::search(file.begin(), file.end(), movi, movi + 4);
  if (found == file.end()) {
    return offsets;
  }
  uint64_t at = static_cast<uint64_t>(found - file.begin()) + 4;
  while (at + 8 <= file.size()) {
    uint32_t size = 0;
    std::memcpy(&size, file.data() + at + 4, 4);
    if (std::memcmp(file.data() + at, "idx1", 4) == 0) {
      break;
    }
    if (std::memcmp(file.data() + at, "00dc", 4) == 0) {
      offsets.push_back(at);
    }
    at += 8 + size + (size & 1);
  }
  return offsets;
}

class WriteBehindLoss : public WriterFixture,
                        public ::testing::WithParamInterface<Case> {};

TEST_P(WriteBehindLoss, AKillTakesNoChunkOlderThanTheBound) {
  const Case &c = GetParam();
  SlowFiles slow(memory, std::chrono::milliseconds(c.diskMilliseconds));
  output::ServicesFileSystem stack{slow};
  SandrelOptions options{};
  options.structSize = sizeof options;
  options.writeBehindBytes = 64u << 20;
  options.writeBehindMilliseconds = c.boundMilliseconds;
  ASSERT_EQ(writer->SetOptions(&options), 0);
  const MainAVIHeader header = MainHeader();
  ASSERT_EQ(writer::Internals::OpenOn(*writer, stack, path.c_str(), &header),
            0);
  AddVideo();
  std::vector<uint8_t> payload(c.chunkBytes);
  std::vector<Clock::time_point> acknowledged;
  WrittenContent content;
  content.AddStream();
  const Clock::time_point start = Clock::now();
  const auto period = std::chrono::microseconds(1'000'000 / c.perSecond);
  for (uint32_t i = 0; i < c.chunks; ++i) {
    std::this_thread::sleep_until(start + period * i);
    std::memcpy(payload.data(), &i, sizeof i);
    ASSERT_EQ(writer->Write(0, payload.data(), c.chunkBytes, kDc,
                            AVIIF_KEYFRAME),
              0);
    acknowledged.push_back(Clock::now());
    content.AddChunk(0, kDc, c.chunkBytes);
  }
  ASSERT_EQ(writer->Close(1, 0), 0);
  ASSERT_TRUE(HoldsExactly(*File(), content));

  // The first write of every byte of the file; a chunk reached the files
  // when the last of its bytes did.
  const std::vector<uint8_t> bytes = Bytes();
  const std::vector<SlowFiles::Landed> log = slow.Log();
  std::vector<uint32_t> firstWrite(bytes.size(), UINT32_MAX);
  for (uint32_t k = 0; k < log.size(); ++k) {
    const uint64_t end =
        std::min<uint64_t>(log[k].offset + log[k].count, bytes.size());
    for (uint64_t at = log[k].offset; at < end; ++at) {
      if (firstWrite[at] == UINT32_MAX) {
        firstWrite[at] = k;
      }
    }
  }
  const std::vector<uint64_t> offsets = VideoChunkOffsets(bytes);
  ASSERT_EQ(offsets.size(), acknowledged.size());
  Clock::duration longest{0};
  for (size_t i = 0; i < offsets.size(); ++i) {
    uint32_t last = 0;
    for (uint64_t at = offsets[i]; at < offsets[i] + 8 + c.chunkBytes; ++at) {
      ASSERT_NE(firstWrite[at], UINT32_MAX);
      last = std::max(last, firstWrite[at]);
    }
    longest = std::max(longest, log[last].at - acknowledged[i]);
  }
  const auto bound = std::chrono::milliseconds(
      c.boundMilliseconds != 0 ? c.boundMilliseconds : 1000);
  const auto longestMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
  RecordProperty("longestLagMilliseconds", static_cast<int>(longestMs));
  std::printf("[ lag      ] %s: a kill loses at most the last %lld ms\n",
              c.name, static_cast<long long>(longestMs));
  EXPECT_LE(longest, bound) << "a chunk waited " << longestMs
                            << " ms after its Write returned";
}

INSTANTIATE_TEST_SUITE_P(
    Disks, WriteBehindLoss,
    ::testing::Values(
        // A fast disk and the default bound: chunks held in the write
        // buffer go on within the bound without a later Write.
        Case{"FastDiskDefaultBound", 0, 0, 4000, 200, 500},
        Case{"FastDiskTightBound", 0, 400, 4000, 200, 300},
        // A disk taking a second a write, a host that chose four seconds:
        // a chunk may wait for a quarter of the bound and for the writes
        // ahead of it (the first Write's two header writes, a run sent in
        // two aligned parts).
        Case{"DiskTakingASecondAWrite", 1000, 4000, 4000, 100, 400}),
    [](const ::testing::TestParamInfo<Case> &info) {
      return std::string(info.param.name);
    });

// A disk that falls behind a bound shorter than its writes: a host that
// asked for refusals gets SANDREL_ERR_QUEUE_FULL at once although the
// queue has room, and the recording holds exactly the chunks taken.
TEST_F(WriteBehindLoss, ADiskBehindTheBoundRefusesWhenAsked) {
  SlowFiles slow(memory, std::chrono::milliseconds(500));
  output::ServicesFileSystem stack{slow};
  SandrelOptions options{};
  options.structSize = sizeof options;
  options.flags = SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL;
  options.writeBehindBytes = 64u << 20;
  options.writeBehindMilliseconds = 100;
  ASSERT_EQ(writer->SetOptions(&options), 0);
  const MainAVIHeader header = MainHeader();
  ASSERT_EQ(writer::Internals::OpenOn(*writer, stack, path.c_str(), &header),
            0);
  AddVideo();
  std::vector<uint8_t> payload(4000);
  WrittenContent content;
  content.AddStream();
  int refused = 0;
  const Clock::time_point start = Clock::now();
  for (uint32_t i = 0; i < 150; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10) * i);
    const Clock::time_point before = Clock::now();
    const int32_t result =
        writer->Write(0, payload.data(), 4000, kDc, AVIIF_KEYFRAME);
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(300))
        << "a refusing writer does not wait for the disk";
    if (result == 0) {
      content.AddChunk(0, kDc, 4000);
      continue;
    }
    ASSERT_EQ(result, SANDREL_ERR_QUEUE_FULL);
    EXPECT_EQ(SandrelLastError().operation, SANDREL_OP_QUEUE_FULL);
    ++refused;
  }
  EXPECT_GT(refused, 0);
  SandrelStatus status{};
  writer->Status(&status);
  EXPECT_LT(status.peakBytesQueued, uint64_t{8} << 20) << "the queue had room";
  ASSERT_EQ(writer->Close(1, 0), 0);
  EXPECT_TRUE(HoldsExactly(*File(), content));
}

} // namespace
} // namespace sandrel::test
