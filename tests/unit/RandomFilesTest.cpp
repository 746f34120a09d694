// Random sequences of calls through the public interface, on volumes of
// random size. A file that closes successfully is well formed and holds
// exactly the chunks whose Write returned 0 and the markers kept, with or
// without random faults in host calls and allocations, one-off or
// persistent (a disk that fills up). No sequence may crash, leak or leave
// a file open, and no file may grow past the volume's largest file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "output/ServicesFile.h"

#include "support/StackModes.h"
#include "support/WriterFixture.h"
#include "support/WrittenContent.h"
#include "support/avi/AviStructure.h"
#include "writer/Internals.h"

namespace sandrel::test {
namespace {

constexpr uint16_t kWb = 0x6277;

// What a sequence wrote, as far as the calls reported success.
struct Written {
  WrittenContent content;
  std::vector<uint16_t> codes; // each stream writes under one code
  size_t refusedChunks = 0;
  int32_t closeResult = 0;
  bool opened = false;
  uint64_t largestFile = 0;
  bool reserved = false; // a Write reserved the header region
};

class RandomFiles : public WriterFixture {
protected:
  void SetUp() override { memory.DropWritesFrom(payload, payloadBytes); }

  /// How the sequences reach the files: through the host services in
  /// force (every call seen at once), or on the writer's own stack, its
  /// write buffer (and queue, with the options) over them.
  struct Path {
    bool stack = false;
    SandrelOptions options{};
    /// The large chunks: from 2^largeLog bytes to four times that.
    uint32_t largeLog = 26;
    std::vector<uint64_t> volumes;
  } how;

  // One random sequence: Open, streams, markers, chunks (some large, so
  // that files roll over or run out of space), late streams and markers,
  // Close. Results are checked against what faultless calls return unless
  // faults are injected.
  Written RunSequence(std::mt19937_64 &random, bool faults) {
    auto pick = [&](uint64_t bound) { return random() % bound; };
    // Below one segment, between whole segments (FAT, a process limit
    // just above 2 GiB) and far above.
    const std::vector<uint64_t> volumes =
        how.volumes.empty()
            ? std::vector<uint64_t>{0x7FFFFFFFull, 0xFFFFFFFFull,
                                    0x80000000ull + 5000, 1ull << 40}
            : how.volumes;
    memory.largestFile = volumes[pick(volumes.size())];
    writer = std::make_unique<Sandrel>();
    if (how.stack) {
      // The options' record takes an allocation, which may fail.
      const int32_t set = writer->SetOptions(&how.options);
      EXPECT_TRUE(set == 0 || (faults && set == AVIERR_MEMORY)) << set;
    }
    Written written;
    written.largestFile = memory.largestFile;
    const uint32_t flags = pick(2) != 0 ? AVIF_ISINTERLEAVED : 0;
    const MainAVIHeader header =
        MainHeader(static_cast<uint32_t>(pick(5000)), flags);
    output::ServicesFileSystem files(this->faults);
    const int32_t opened =
        how.stack
            ? writer::Internals::OpenOn(*writer, files, path.c_str(), &header)
            : writer->Open(path.c_str(), &header);
    EXPECT_TRUE(opened == 0 || (faults && opened == AVIERR_FILEOPEN));
    written.opened = opened == 0;

    auto addMarker = [&] {
      const size_t markersBefore = Inspect().markerCount();
      const std::string text(pick(40), static_cast<char>('a' + pick(26)));
      writer->AddMarker(static_cast<int64_t>(pick(100000)) - 50,
                        static_cast<int64_t>(pick(3)) - 1,
                        pick(2) != 0 ? text.c_str() : nullptr,
                        pick(3) == 0 ? "note" : nullptr, nullptr,
                        pick(4) == 0 ? "t" : nullptr);
      // After the first Write a marker is kept only while the header
      // region still holds it.
      if (Inspect().markerCount() == markersBefore && written.opened) {
        EXPECT_NE(Inspect().headerReserve(), 0u) << "marker refused";
      }
    };
    // Each stream's audio block: an audio chunk holds whole blocks.
    std::vector<uint32_t> blocks;
    auto addStream = [&] {
      AVIStreamHeader stream = VideoHeader(static_cast<uint32_t>(pick(60)),
                                           static_cast<uint32_t>(pick(3)));
      std::vector<uint8_t> format(pick(64));
      const uint64_t kind = pick(3);
      uint32_t block = 1;
      if (kind == 1) {
        stream.fccType = Fcc("auds");
        const WAVEFORMATEX pcm =
            Pcm(8000 * static_cast<uint32_t>(1 + pick(6)),
                static_cast<uint16_t>(1 + pick(2)), pick(2) != 0 ? 16 : 8);
        format.resize(std::max(format.size(), sizeof pcm));
        std::memcpy(format.data(), &pcm, sizeof pcm);
        block = pcm.nBlockAlign;
      } else if (kind == 2) {
        stream.fccType = Fcc("txts");
      } else {
        const BITMAPINFOHEADER bitmap =
            Bitmap(static_cast<int32_t>(1 + pick(2000)),
                   static_cast<int32_t>(pick(2000)) - 1000);
        format.resize(std::max(format.size(), sizeof bitmap));
        std::memcpy(format.data(), &bitmap, sizeof bitmap);
      }
      const int32_t result = writer->AddStream(
          nullptr, &stream, format.data(), static_cast<int32_t>(format.size()));
      if (!written.opened || written.content.streams.size() == 16) {
        EXPECT_EQ(result, AVIERR_BADPARAM);
      } else if (result == AVIERR_BADPARAM) {
        EXPECT_NE(Inspect().headerReserve(), 0u)
            << "only a stream that the header region cannot hold is refused";
      } else if (result == 0) {
        written.content.AddStream();
        blocks.push_back(block);
        const uint16_t codes[] = {0x6364, kWb,
                                  static_cast<uint16_t>(pick(0x10000))};
        written.codes.push_back(codes[kind]);
      } else {
        // A failed writer refuses new streams as a closed one does.
        EXPECT_TRUE(faults &&
                    (result == AVIERR_MEMORY || result == AVIERR_BADPARAM))
            << result;
      }
    };

    for (uint64_t s = 1 + pick(16); s > 0; --s) {
      addStream();
    }
    for (uint64_t m = pick(3); m > 0; --m) {
      addMarker();
    }
    for (uint64_t w = pick(300); w > 0; --w) {
      const uint64_t action = pick(100);
      if (action == 0) {
        addMarker();
        continue;
      }
      if (action == 1) {
        addStream();
        continue;
      }
      const auto stream =
          static_cast<int32_t>(pick(written.content.streams.size() + 1));
      const bool known = stream < static_cast<int32_t>(written.codes.size());
      const uint16_t code = known ? written.codes[stream] : kWb;
      uint32_t size = static_cast<uint32_t>(pick(5000));
      if (pick(8) == 0) { // 64 to 256 MiB on the services
        size =
            (1u << (how.largeLog + pick(3))) - static_cast<uint32_t>(pick(3));
      }
      if (pick(10) == 0) {
        size = 0;
      }
      if (known) {
        size -= size % blocks[static_cast<size_t>(stream)];
      }
      const uint32_t chunkFlags = (pick(2) != 0 ? AVIIF_KEYFRAME : 0) |
                                  (pick(10) == 0 ? AVIIF_NO_TIME : 0);
      const int32_t result =
          writer->Write(stream, payload, size, code, chunkFlags);
      EXPECT_TRUE(IsWriterResult(result)) << result;
      if (!known) {
        // A writer that failed for good reports that first.
        EXPECT_TRUE(result == AVIERR_BADPARAM ||
                    (faults && result == AVIERR_FILEWRITE))
            << result;
      } else if (result == 0) {
        written.content.AddChunk(stream, code, size);
      } else {
        EXPECT_TRUE(faults || result == AVIERR_FILEWRITE)
            << "only the space can run out: " << result;
        ++written.refusedChunks;
      }
    }
    written.content.markers = Inspect().markerCount();
    written.reserved = written.opened && Inspect().headerReserve() != 0;
    written.closeResult = writer->Close(1 + static_cast<uint32_t>(pick(100)),
                                        static_cast<uint32_t>(pick(100000)));
    EXPECT_TRUE(IsWriterResult(written.closeResult));
    EXPECT_EQ(memory.OpenHandles(), 0u);
    EXPECT_EQ(heap.Outstanding(), 0);
    return written;
  }

  // As large as any chunk, for the buffer copies the ends of a large one;
  // the pages nothing reads are never touched.
  static constexpr size_t payloadBytes = size_t{1} << 28;
  const std::unique_ptr<uint8_t, decltype(&std::free)> payloadBlock{
      static_cast<uint8_t *>(std::calloc(payloadBytes, 1)), &std::free};
  const uint8_t *payload = payloadBlock.get();
};

TEST_F(RandomFiles, SucceededFilesAreWellFormedAndComplete) {
  std::mt19937_64 random(20261222);
  int checked = 0;
  int severalSegments = 0;
  size_t refusedChunks = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const Written written = RunSequence(random, false);
    refusedChunks += written.refusedChunks;
    if (written.closeResult != 0) {
      EXPECT_EQ(written.closeResult, AVIERR_FILEWRITE);
      EXPECT_FALSE(written.reserved)
          << "a file with a header region always fits its headers at Close";
      continue;
    }
    // Refused chunks leave the file well formed too.
    ASSERT_TRUE(HoldsExactly(*File(), written.content));
    EXPECT_LE(File()->Size(), written.largestFile);
    ++checked;
    severalSegments +=
        avi::CheckAviStructure(*File()).segments.size() > 1 ? 1 : 0;
  }
  // The rounds must reach what they are meant to test.
  EXPECT_GT(checked, 150) << "most random files should close successfully";
  EXPECT_GT(severalSegments, 20) << "files of several segments";
  EXPECT_GT(refusedChunks, 10u) << "chunks refused for want of space";
}

// Random one-off faults in host calls and allocations, and disks that fill
// up at a random write: every file that closes successfully holds what was
// reported written.
TEST_F(RandomFiles, FilesThatCloseDespiteFaultsAreComplete) {
  std::mt19937_64 random(7);
  size_t failedCloses = 0;
  size_t checked = 0;
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    faults.Reset();
    const bool fullDisk = round % 3 == 2;
    if (fullDisk) {
      faults.FailFrom(FileOp::Write, 1 + random() % 400,
                      random() % 2 == 0 ? std::optional<uint32_t>{}
                                        : std::optional<uint32_t>{1});
    } else {
      faults.FailAtRandom(static_cast<uint32_t>(20 + random() % 400), random());
      heap.FailAtRandom(static_cast<uint32_t>(2 + random() % 20), random());
    }
    const Written written = RunSequence(random, true);
    heap.FailAtRandom(0, 0);
    if (written.closeResult != 0) {
      ++failedCloses;
      continue;
    }
    ASSERT_TRUE(written.opened);
    ASSERT_TRUE(HoldsExactly(*File(), written.content));
    EXPECT_LE(File()->Size(), written.largestFile);
    ++checked;
  }
  EXPECT_GT(failedCloses, 30u) << "the faults must reach the writer";
  EXPECT_GT(checked, 100u) << "files finished despite faults";
}

// The same sequences on the writer's own stack (its write buffer, and its
// write-behind queue or the crash protocol's syncs where the mode asks for
// them) over the in-memory files, with and without random faults
// underneath: every file that closes holds what was reported written.
// Smaller volumes and chunks than above: the queue copies every chunk.
class RandomFilesOnTheStack : public RandomFiles,
                              public ::testing::WithParamInterface<StackMode> {
};

TEST_P(RandomFilesOnTheStack, FilesThatCloseAreComplete) {
  how.stack = true;
  how.options = StackOptions(GetParam(), 1u << 20);
  how.largeLog = 20; // 1 to 4 MiB
  how.volumes = {uint64_t{6} << 20, uint64_t{40} << 20, uint64_t{1} << 40};
  std::mt19937_64 random(20270103 + static_cast<uint64_t>(GetParam()));
  size_t checked = 0, checkedDespiteFaults = 0, failedCloses = 0;
  for (int round = 0; round < 90; ++round) {
    SCOPED_TRACE(::testing::Message()
                 << StackModeName(GetParam()) << " round " << round);
    faults.Reset();
    // Faults planned by the count of one operation's calls, which each
    // come from one thread (the queue's, for those of the files), so that
    // a round fails the same call whatever the threads' timing.
    const bool faulty = round % 2 == 1;
    if (faulty) {
      const FileOp ops[] = {FileOp::Write, FileOp::Seek,    FileOp::Truncate,
                            FileOp::Sync,  FileOp::Reserve, FileOp::Close,
                            FileOp::Write, FileOp::ToWide};
      const FileOp op = ops[random() % std::size(ops)];
      const uint64_t k = 1 + random() % 40;
      if (random() % 2 == 0) {
        faults.FailFrom(op, k);
      } else {
        faults.FailCall(op, k);
      }
      heap.FailAtRandom(static_cast<uint32_t>(5 + random() % 40), random());
    }
    const Written written = RunSequence(random, faulty);
    heap.FailAtRandom(0, 0);
    if (written.closeResult != 0) {
      EXPECT_TRUE(faulty || written.closeResult == AVIERR_FILEWRITE)
          << written.closeResult;
      ++failedCloses;
      continue;
    }
    ASSERT_TRUE(written.opened);
    ASSERT_TRUE(HoldsExactly(*File(), written.content));
    EXPECT_LE(File()->Size(), written.largestFile);
    ++(faulty ? checkedDespiteFaults : checked);
  }
  RecordProperty("checked", std::to_string(checked));
  RecordProperty("checkedDespiteFaults", std::to_string(checkedDespiteFaults));
  RecordProperty("failedCloses", std::to_string(failedCloses));
  EXPECT_GT(checked, 20u) << "most faultless files close";
  EXPECT_GE(checkedDespiteFaults, 2u) << "files finished despite faults";
  EXPECT_GT(failedCloses, 5u) << "the faults must reach the writer";
}

SANDREL_INSTANTIATE_STACK_MODES(RandomFilesOnTheStack);

} // namespace
} // namespace sandrel::test
