// Writing behind: the file is byte for byte the one the same calls write
// synchronously, closed or abandoned, on memory files and on the
// platform's; the queue never holds more than its bound; a full queue
// waits or, when asked, refuses the chunk and the recording goes on; a
// failure of the thread that writes the file fails the writer, and Close
// then never reports success.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "support/ForwardingFiles.h"
#include "support/WriterFixture.h"
#include "support/WrittenContent.h"

namespace sandrel::test {
namespace {

constexpr uint16_t kDc = 0x6364;
constexpr uint16_t kWb = 0x6277;

SandrelOptions BehindOptions(uint64_t queueBytes, uint32_t flags = 0) {
  SandrelOptions options{};
  options.structSize = sizeof options;
  options.writeBehindBytes = queueBytes;
  options.flags = flags;
  return options;
}

const std::vector<uint8_t> &Payload() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(1 << 20);
    std::mt19937 random(16);
    for (uint8_t &byte : b) {
      byte = static_cast<uint8_t>(random());
    }
    return b;
  }();
  return bytes;
}

// A recording of random calls: two streams, markers before and after the
// first Write, a stream added late, chunks of odd and even sizes from
// nothing to more than a small queue holds. The same seed gives the same
// calls.
struct Script {
  uint64_t seed;
  bool interleaved;
  bool close = true;
};

struct Outcome {
  std::vector<int32_t> results; ///< Open, AddStream twice, every Write
  int32_t lateStream = 0;       ///< the stream added after the 40th chunk
  int32_t closeResult = 0;
  uint64_t peakQueued = 0;
  WrittenContent content;
};

Outcome Record(Sandrel &writer, const HostPath &path, const Script &script) {
  Outcome outcome;
  std::mt19937_64 random(script.seed);
  auto pick = [&](uint64_t bound) { return random() % bound; };
  const MainAVIHeader main =
      MainHeader(0, script.interleaved ? AVIF_ISINTERLEAVED : 0);
  outcome.results.push_back(writer.Open(path.c_str(), &main));
  const AVIStreamHeader video = VideoHeader();
  const BITMAPINFOHEADER bitmap = Bitmap(64, 48);
  const AVIStreamHeader audio = AudioHeader();
  const WAVEFORMATEX pcm = Pcm();
  outcome.results.push_back(
      writer.AddStream(nullptr, &video, &bitmap, sizeof bitmap));
  outcome.results.push_back(
      writer.AddStream(nullptr, &audio, &pcm, sizeof pcm));
  outcome.content.AddStream();
  outcome.content.AddStream();
  writer.AddMarker(0, 0, "start", nullptr, nullptr, nullptr);
  const int chunks = 150 + static_cast<int>(pick(100));
  for (int i = 0; i < chunks; ++i) {
    if (i == 40) {
      outcome.lateStream =
          writer.AddStream(nullptr, &video, &bitmap, sizeof bitmap);
      if (outcome.lateStream == 0) {
        outcome.content.AddStream();
      }
    }
    if (pick(30) == 0) {
      writer.AddMarker(i * 40, 0, "mark", "note", nullptr, nullptr);
    }
    const auto stream =
        static_cast<int32_t>(pick(outcome.content.streams.size()));
    const uint16_t code = stream == 1 ? kWb : kDc;
    uint32_t size = static_cast<uint32_t>(pick(3000));
    if (pick(10) == 0) {
      size = 20000 + static_cast<uint32_t>(pick(300000));
    }
    if (pick(20) == 0) {
      size = 0;
    }
    const uint32_t offset =
        static_cast<uint32_t>(pick(Payload().size() - size));
    const int32_t result = writer.Write(stream, Payload().data() + offset, size,
                                        code, AVIIF_KEYFRAME);
    outcome.results.push_back(result);
    if (result == 0) {
      outcome.content.AddChunk(stream, code, size);
    }
  }
  SandrelStatus status{};
  writer.Status(&status);
  outcome.peakQueued = status.peakBytesQueued;
  outcome.content.markers = SandrelInspector(writer).markerCount();
  if (script.close) {
    outcome.closeResult = writer.Close(100, 5000);
  }
  return outcome;
}

class WriteBehind : public WriterFixture {
protected:
  void SetOptions(const SandrelOptions &options) {
    ASSERT_EQ(writer->SetOptions(&options), 0);
  }
};

TEST_F(WriteBehind, WritesTheFileOfSynchronousWrites) {
  const Script scripts[] = {
      {1, false}, {2, true}, {3, false, false}, {4, true, false}};
  const uint64_t queues[] = {4096, 65536, 64u << 20};
  for (const Script &script : scripts) {
    SCOPED_TRACE(::testing::Message() << "seed " << script.seed
                                      << (script.close ? "" : ", abandoned"));
    writer = std::make_unique<Sandrel>();
    const Outcome reference = Record(*writer, path, script);
    writer.reset(); // an abandoned writer leaves the file unfinished
    const std::vector<uint8_t> expected = Bytes();
    if (script.close) {
      ASSERT_EQ(reference.closeResult, 0);
      EXPECT_TRUE(HoldsExactly(*File(), reference.content));
    }
    EXPECT_EQ(reference.peakQueued, 0u) << "synchronous writes queue nothing";
    for (const uint64_t queue : queues) {
      SCOPED_TRACE(::testing::Message() << "queue of " << queue);
      writer = std::make_unique<Sandrel>();
      SetOptions(BehindOptions(queue));
      const Outcome behind = Record(*writer, path, script);
      writer.reset();
      EXPECT_EQ(behind.results, reference.results);
      EXPECT_EQ(behind.lateStream, reference.lateStream);
      EXPECT_EQ(reference.lateStream, 0);
      EXPECT_EQ(behind.closeResult, reference.closeResult);
      const std::vector<uint8_t> got = Bytes();
      size_t differs = 0;
      while (differs < std::min(got.size(), expected.size()) &&
             got[differs] == expected[differs]) {
        ++differs;
      }
      EXPECT_TRUE(got == expected)
          << "the files differ from offset " << differs << " (sizes "
          << got.size() << " and " << expected.size() << ")";
      EXPECT_GT(behind.peakQueued, 0u);
      EXPECT_LE(behind.peakQueued, queue) << "the queue outgrew its bound";
      EXPECT_EQ(memory.OpenHandles(), 0u);
      EXPECT_EQ(heap.Outstanding(), 0);
    }
  }
}

// The same on the platform's own files, whose write buffer the thread
// drives.
TEST_F(WriteBehind, WritesTheFileOfSynchronousWritesOnPlatformFiles) {
  host::ScopedFiles platform(host::PlatformFiles());
  TempDir dir;
  const HostPath synchronous = ToHostPath(dir / "synchronous.avi");
  const HostPath behind = ToHostPath(dir / "behind.avi");
  auto read = [](const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  for (const bool close : {true, false}) {
    const Script script{7, true, close};
    {
      Sandrel plain;
      EXPECT_EQ(Record(plain, synchronous, script).closeResult, 0);
    }
    {
      Sandrel queued;
      const SandrelOptions options = BehindOptions(1 << 20);
      ASSERT_EQ(queued.SetOptions(&options), 0);
      EXPECT_EQ(Record(queued, behind, script).closeResult, 0);
    }
    const std::vector<uint8_t> expected = read(dir / "synchronous.avi");
    EXPECT_GT(expected.size(), 100000u);
    EXPECT_TRUE(read(dir / "behind.avi") == expected) << "the files differ";
  }
}

// File services that log every call that changes the file or moves in it.
class CallLog final : public ForwardingFiles {
public:
  explicit CallLog(host::FileServices &target) : ForwardingFiles(target) {}
  bool WriteBytes(host::Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override {
    const auto *bytes = static_cast<const uint8_t *>(data);
    calls.push_back(
        "write " + std::to_string(count) + " " +
        std::to_string(count != 0 ? bytes[0] ^ bytes[count - 1] : 0));
    return ForwardingFiles::WriteBytes(file, data, count, transferred);
  }
  int32_t SeekFile64(host::Handle file, const int64_t *distance,
                     uint64_t *newPosition, uint32_t origin) override {
    calls.push_back("seek " + std::to_string(distance ? *distance : 0) + " " +
                    std::to_string(origin));
    return ForwardingFiles::SeekFile64(file, distance, newPosition, origin);
  }
  bool TruncateFile(host::Handle file) override {
    calls.push_back("truncate");
    return ForwardingFiles::TruncateFile(file);
  }
  bool CloseFile(host::Handle file) override {
    calls.push_back("close");
    return ForwardingFiles::CloseFile(file);
  }
  std::vector<std::string> calls;
};

// With a queue that holds every block whole, the thread makes the very
// calls of synchronous writes, in their order: every state the file passes
// through, and so every state a crash or a cut can leave, is one that the
// synchronous writer leaves too, and repairs as that one does.
TEST_F(WriteBehind, MakesTheFileCallsOfSynchronousWritesInTheirOrder) {
  std::vector<std::string> logs[2];
  for (const bool behind : {false, true}) {
    CallLog log(faults);
    host::ScopedFiles scope(log);
    writer = std::make_unique<Sandrel>();
    if (behind) {
      SetOptions(BehindOptions(64u << 20));
    }
    EXPECT_EQ(Record(*writer, path, {21, true}).closeResult, 0);
    writer.reset();
    logs[behind ? 1 : 0] = log.calls;
  }
  EXPECT_GT(logs[0].size(), 300u);
  EXPECT_TRUE(logs[1] == logs[0]) << "the calls differ";
}

// File services whose writes wait while a gate is shut, as a disk that
// stalls: the queue fills up behind them.
class GatedFiles final : public ForwardingFiles {
public:
  explicit GatedFiles(host::FileServices &target) : ForwardingFiles(target) {}
  bool WriteBytes(host::Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      opened_.wait(lock, [&] { return open_; });
    }
    return ForwardingFiles::WriteBytes(file, data, count, transferred);
  }
  void Shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
};

TEST_F(WriteBehind, AFullQueueRefusesTheChunkWhenAskedAndTheRecordingGoesOn) {
  GatedFiles gated(memory);
  host::ScopedFiles scope(gated);
  constexpr uint64_t kQueue = 65536;
  SetOptions(BehindOptions(kQueue, SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL));
  OpenWriter();
  AddVideo();
  WrittenContent content;
  content.AddStream();
  gated.Shut();
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    SandrelStatus before{};
    writer->Status(&before);
    const int32_t result =
        writer->Write(0, Payload().data(), 10000, kDc, AVIIF_KEYFRAME);
    if (result == 0) {
      content.AddChunk(0, kDc, 10000);
      continue;
    }
    ASSERT_EQ(result, SANDREL_ERR_QUEUE_FULL);
    EXPECT_EQ(SandrelLastError().operation, SANDREL_OP_QUEUE_FULL);
    SandrelStatus after{};
    writer->Status(&after);
    EXPECT_EQ(after.chunks[0], before.chunks[0]) << "nothing was taken";
    EXPECT_EQ(after.bytesWritten, before.bytesWritten);
    EXPECT_GT(after.bytesQueued, kQueue - 10100);
    EXPECT_LE(after.peakBytesQueued, kQueue);
    ++refused;
  }
  EXPECT_GE(refused, 10) << "a stalled disk takes at most a few chunks";
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SandrelStatus stalled{};
  writer->Status(&stalled);
  EXPECT_GE(stalled.oldestQueuedMicroseconds, 10000u);
  gated.Open();
  for (int i = 0; i < 20; ++i) {
    // The queue drains: a chunk waits no longer than the file takes.
    int32_t result = SANDREL_ERR_QUEUE_FULL;
    while (result == SANDREL_ERR_QUEUE_FULL) {
      result = writer->Write(0, Payload().data(), 10000, kDc, 0);
    }
    ASSERT_EQ(result, 0);
    content.AddChunk(0, kDc, 10000);
  }
  ASSERT_EQ(writer->Close(1, 0), 0);
  EXPECT_TRUE(HoldsExactly(*File(), content));
}

TEST_F(WriteBehind, AFullQueueMakesWriteWaitByDefault) {
  GatedFiles gated(memory);
  host::ScopedFiles scope(gated);
  SetOptions(BehindOptions(65536));
  OpenWriter();
  AddVideo();
  gated.Shut();
  std::atomic<int> returned{0};
  std::thread host([&] {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(writer->Write(0, Payload().data(), 10000, kDc, 0), 0);
      returned.fetch_add(1);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(returned.load(), 10) << "Write did not wait for room";
  gated.Open();
  host.join();
  EXPECT_EQ(returned.load(), 10);
  ASSERT_EQ(writer->Close(10, 0), 0);
  WrittenContent content;
  content.AddStream();
  for (int i = 0; i < 10; ++i) {
    content.AddChunk(0, kDc, 10000);
  }
  EXPECT_TRUE(HoldsExactly(*File(), content));
}

// Every write call of the recording fails in turn, once or from then on
// (a full disk), on the thread that writes the file. The writer reports it
// by the next Write or by Close, with the failure's details, writes
// nothing more, and never reports success at Close; it releases
// everything.
TEST_F(WriteBehind, AFailureOfTheFileFailsTheWriter) {
  writer = std::make_unique<Sandrel>();
  SetOptions(BehindOptions(65536));
  Record(*writer, path, {11, true});
  writer.reset();
  const uint64_t writes = faults.Calls(FileOp::Write);
  ASSERT_GT(writes, 20u);
  for (const bool persistent : {false, true}) {
    for (uint64_t k = 1; k <= writes; k += 1 + k / 8) {
      SCOPED_TRACE(::testing::Message()
                   << "write " << k << (persistent ? " on" : ""));
      faults.Reset();
      if (persistent) {
        faults.FailFrom(FileOp::Write, k);
      } else {
        faults.FailCall(FileOp::Write, k);
      }
      writer = std::make_unique<Sandrel>();
      SetOptions(BehindOptions(65536));
      const Outcome outcome = Record(*writer, path, {11, true});
      EXPECT_NE(outcome.closeResult, 0) << "a failure ended in success";
      EXPECT_EQ(outcome.closeResult, AVIERR_FILEWRITE);
      EXPECT_NE(std::string(SandrelLastError().message), "");
      // From the first Write that reports the failure on, every one does.
      bool failed = false;
      for (size_t i = 3; i < outcome.results.size(); ++i) {
        failed = failed || outcome.results[i] == AVIERR_FILEWRITE;
        if (failed) {
          EXPECT_EQ(outcome.results[i], AVIERR_FILEWRITE) << "call " << i;
        }
      }
      writer.reset();
      EXPECT_EQ(memory.OpenHandles(), 0u);
      EXPECT_EQ(heap.Outstanding(), 0);
    }
  }
}

// After the failure the thread makes no call but the close: the file
// stays as the failure left it, and is never taken for finished.
TEST_F(WriteBehind, AFailedWriterWritesNothingMore) {
  faults.FailCall(FileOp::Write, 40);
  SetOptions(BehindOptions(65536));
  const Outcome outcome = Record(*writer, path, {12, false});
  EXPECT_EQ(outcome.closeResult, AVIERR_FILEWRITE);
  EXPECT_EQ(writer->Close(1, 0), AVIERR_BADPARAM) << "a second Close";
  EXPECT_EQ(faults.Calls(FileOp::Write), 40u);
  EXPECT_EQ(faults.Calls(FileOp::Truncate), 0u);
  EXPECT_EQ(faults.Calls(FileOp::Close), 1u);
  EXPECT_EQ(Bytes(8, 4), (std::vector<uint8_t>{'J', 'U', 'N', 'Q'}));
  EXPECT_EQ(memory.OpenHandles(), 0u);
  EXPECT_EQ(heap.Outstanding(), 0);
}

TEST_F(WriteBehind, OptionsAreTakenOnlyBeforeOpen) {
  SetOptions(BehindOptions(65536));
  OpenWriter();
  const SandrelOptions late = BehindOptions(0);
  EXPECT_EQ(writer->SetOptions(&late), AVIERR_BADPARAM);
  AddVideo();
  ASSERT_EQ(writer->Write(0, "abcd", 4, kDc, 0), 0);
  ASSERT_EQ(writer->Close(1, 0), 0);
}

} // namespace
} // namespace sandrel::test
