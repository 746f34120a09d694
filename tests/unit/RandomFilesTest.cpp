// Random sequences of calls through the public interface, on volumes of
// random size: whenever every call succeeds, the file is well formed and
// holds exactly the chunks and markers written; no sequence may crash.
#include <gtest/gtest.h>

#include <random>

#include "support/WriterFixture.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint16_t kWb = 0x6277;

class RandomFiles : public WriterFixture {
protected:
  void SetUp() override {
    memory.DropWritesFrom(payload.data(), payload.size());
  }
  std::vector<uint8_t> payload = std::vector<uint8_t>(1 << 16, 0x77);
};

struct Expected {
  std::vector<std::vector<uint32_t>> chunkSizes;
  std::vector<uint16_t> codes; // each stream writes under one code
  size_t markers = 0;
};

TEST_F(RandomFiles, SucceededFilesAreWellFormedAndComplete) {
  std::mt19937_64 random(20261222);
  auto pick = [&](uint64_t bound) { return random() % bound; };
  const uint64_t volumes[] = {0x7FFFFFFFull, 1ull << 32, 1ull << 40};
  int checked = 0;
  int severalSegments = 0;
  int refusedChunks = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    memory.largestFile = volumes[pick(3)];
    writer = std::make_unique<Sandrel>();
    Expected expected;
    const uint32_t flags = pick(2) != 0 ? AVIF_ISINTERLEAVED : 0;
    const MainAVIHeader header =
        MainHeader(static_cast<uint32_t>(pick(5000)), flags);
    ASSERT_EQ(writer->Open(path.c_str(), &header), 0);

    auto addMarker = [&] {
      const std::string text(pick(40), static_cast<char>('a' + pick(26)));
      writer->AddMarker(static_cast<int64_t>(pick(100000)) - 50,
                        static_cast<int64_t>(pick(3)) - 1,
                        pick(2) != 0 ? text.c_str() : nullptr,
                        pick(3) == 0 ? "note" : nullptr, nullptr,
                        pick(4) == 0 ? "t" : nullptr);
      ++expected.markers;
    };
    auto addStream = [&] {
      AVIStreamHeader stream = VideoHeader(static_cast<uint32_t>(pick(60)),
                                           static_cast<uint32_t>(pick(3)));
      std::vector<uint8_t> format(pick(64));
      const uint64_t kind = pick(3);
      if (kind == 1) {
        stream.fccType = Fcc("auds");
        const WAVEFORMATEX pcm =
            Pcm(8000 * static_cast<uint32_t>(1 + pick(6)),
                static_cast<uint16_t>(1 + pick(2)), pick(2) != 0 ? 16 : 8);
        format.resize(std::max(format.size(), sizeof pcm));
        std::memcpy(format.data(), &pcm, sizeof pcm);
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
      if (expected.chunkSizes.size() == 16) {
        EXPECT_EQ(result, AVIERR_BADPARAM);
      } else {
        EXPECT_EQ(result, 0);
        expected.chunkSizes.emplace_back();
        const uint16_t codes[] = {0x6364, kWb,
                                  static_cast<uint16_t>(pick(0x10000))};
        expected.codes.push_back(codes[kind]);
      }
    };

    const uint64_t streams = 1 + pick(16);
    for (uint64_t s = 0; s < streams; ++s) {
      addStream();
    }
    for (uint64_t m = pick(3); m > 0; --m) {
      addMarker();
    }
    const uint64_t writes = pick(300);
    for (uint64_t w = 0; w < writes; ++w) {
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
          static_cast<int32_t>(pick(expected.chunkSizes.size() + 1));
      uint32_t size = static_cast<uint32_t>(pick(5000));
      if (pick(8) == 0) {
        size = (1u << (26 + pick(3))) -
               static_cast<uint32_t>(pick(3)); // 64 to 256 MiB
      }
      const uint16_t code = stream < static_cast<int32_t>(expected.codes.size())
                                ? expected.codes[stream]
                                : kWb;
      const uint32_t chunkFlags = (pick(2) != 0 ? AVIIF_KEYFRAME : 0) |
                                  (pick(10) == 0 ? AVIIF_NO_TIME : 0);
      if (pick(10) == 0) {
        size = 0;
      }
      const int32_t result =
          writer->Write(stream, payload.data(), size, code, chunkFlags);
      if (stream >= static_cast<int32_t>(expected.chunkSizes.size())) {
        EXPECT_EQ(result, AVIERR_BADPARAM);
        continue;
      }
      if (result != 0) {
        EXPECT_EQ(result, AVIERR_FILEWRITE) << "only the space can run out";
        ++refusedChunks;
        continue;
      }
      if (size != 0 || code != kWb) {
        expected.chunkSizes[stream].push_back(size);
      }
    }
    const int32_t closed = writer->Close(1 + static_cast<uint32_t>(pick(100)),
                                         static_cast<uint32_t>(pick(100000)));
    EXPECT_EQ(memory.OpenHandles(), 0u);
    EXPECT_EQ(heap.Outstanding(), 0);
    if (closed != 0) {
      EXPECT_EQ(closed, AVIERR_FILEWRITE);
      continue;
    }
    // Refused chunks leave the file well formed too.
    const avi::AviReport report = avi::CheckAviStructure(*File());
    ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
    ASSERT_EQ(report.streams.size(), expected.chunkSizes.size());
    for (size_t s = 0; s < expected.chunkSizes.size(); ++s) {
      std::vector<uint32_t> sizes;
      for (const avi::ChunkInfo &chunk : report.streams[s].chunks) {
        sizes.push_back(chunk.size);
      }
      EXPECT_EQ(sizes, expected.chunkSizes[s]) << "stream " << s;
    }
    EXPECT_EQ(report.markers.size(), expected.markers);
    ++checked;
    severalSegments += report.segments.size() > 1 ? 1 : 0;
  }
  // The rounds must reach what they are meant to test.
  EXPECT_GT(checked, 150) << "most random files should close successfully";
  EXPECT_GT(severalSegments, 20) << "files of several segments";
  EXPECT_GT(refusedChunks, 10) << "chunks refused for want of space";
}

} // namespace
} // namespace sandrel::test
