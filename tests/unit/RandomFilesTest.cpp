// Random sequences of calls through the public interface, on volumes of
// random size. A file that closes successfully is well formed and holds
// exactly the chunks whose Write returned 0 and the markers kept, with or
// without random faults in host calls and allocations, one-off or
// persistent (a disk that fills up). No sequence may crash, leak or leave
// a file open, and no file may grow past the volume's largest file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/WriterFixture.h"
#include "support/WrittenContent.h"
#include "support/avi/AviStructure.h"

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
  void SetUp() override {
    memory.DropWritesFrom(payload.data(), payload.size());
  }

  // One random sequence: Open, streams, markers, chunks (some large, so
  // that files roll over or run out of space), late streams and markers,
  // Close. Results are checked against what faultless calls return unless
  // faults are injected.
  Written RunSequence(std::mt19937_64 &random, bool faults) {
    auto pick = [&](uint64_t bound) { return random() % bound; };
    // Below one segment, between whole segments (FAT, a process limit
    // just above 2 GiB) and far above.
    const uint64_t volumes[] = {0x7FFFFFFFull, 0xFFFFFFFFull,
                                0x80000000ull + 5000, 1ull << 40};
    memory.largestFile = volumes[pick(4)];
    writer = std::make_unique<Sandrel>();
    Written written;
    written.largestFile = memory.largestFile;
    const uint32_t flags = pick(2) != 0 ? AVIF_ISINTERLEAVED : 0;
    const MainAVIHeader header =
        MainHeader(static_cast<uint32_t>(pick(5000)), flags);
    const int32_t opened = writer->Open(path.c_str(), &header);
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
      if (pick(8) == 0) { // 64 to 256 MiB
        size = (1u << (26 + pick(3))) - static_cast<uint32_t>(pick(3));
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
          writer->Write(stream, payload.data(), size, code, chunkFlags);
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

  std::vector<uint8_t> payload = std::vector<uint8_t>(1 << 16, 0x77);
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

} // namespace
} // namespace sandrel::test
