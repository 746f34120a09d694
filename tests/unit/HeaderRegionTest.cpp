// The writer's header region: the provisional header lists written at the
// first Write and between segments, failures while writing them, Close
// writing "AVI " last, and streams and markers added after the first Write
// that the region can or cannot hold.
#include <gtest/gtest.h>

#include <string>

#include "support/RiffRead.h"
#include "support/WriterFixture.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint16_t kDc = 0x6364;
constexpr uint16_t kWb = 0x6277;
constexpr uint32_t kQuarterGiB = 1u << 28;

// Passes every call on, and tears the planned write into the header lists
// (a write that starts inside [12, reserve)): half of its bytes reach the
// file and the write fails.
class TornRegionWrites final : public host::FileServices {
public:
  explicit TornRegionWrites(host::FileServices &target) : target_(target) {}
  /// Tears the n-th write into the region from now on (0: none).
  void Tear(uint64_t n, uint64_t reserve) {
    tearAt_ = n;
    seen_ = 0;
    reserve_ = reserve;
  }
  uint64_t seen() const { return seen_; }

  host::Handle CreateOutputFile(const host::PathChar *path, uint32_t access,
                                uint32_t shareMode, uint32_t disposition,
                                uint32_t attributes) override {
    position_ = 0;
    return target_.CreateOutputFile(path, access, shareMode, disposition,
                                    attributes);
  }
  bool WriteBytes(host::Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override {
    if (position_ >= 12 && position_ < reserve_ && ++seen_ == tearAt_) {
      uint32_t part = 0;
      target_.WriteBytes(file, data, count / 2, &part);
      position_ += part;
      if (transferred != nullptr) {
        *transferred = 0;
      }
      return false;
    }
    const bool written = target_.WriteBytes(file, data, count, transferred);
    position_ += *transferred;
    return written;
  }
  bool CloseFile(host::Handle file) override { return target_.CloseFile(file); }
  int32_t SeekFile64(host::Handle file, const int64_t *distance,
                     uint64_t *newPosition, uint32_t origin) override {
    uint64_t position = 0;
    const int32_t result =
        target_.SeekFile64(file, distance, &position, origin);
    if (result == 0) {
      position_ = position;
      if (newPosition != nullptr) {
        *newPosition = position;
      }
    }
    return result;
  }
  int32_t QueryMaxFileSize(const host::PathChar *path,
                           uint64_t &size) override {
    return target_.QueryMaxFileSize(path, size);
  }
  int MultiByteToWide(uint32_t codePage, uint32_t flags, const char *text,
                      int bytes, host::WideChar *out, int outUnits) override {
    return target_.MultiByteToWide(codePage, flags, text, bytes, out, outUnits);
  }
  int WideToMultiByte(uint32_t codePage, uint32_t flags,
                      const host::WideChar *text, int units, char *out,
                      int outBytes) override {
    return target_.WideToMultiByte(codePage, flags, text, units, out, outBytes);
  }

private:
  host::FileServices &target_;
  uint64_t position_ = 0;
  uint64_t tearAt_ = 0;
  uint64_t seen_ = 0;
  uint64_t reserve_ = 0;
};

// One chunk of the header region as the file shows it, named by its path of
// list types and ids ("hdrl/strl/strh").
struct RegionChunk {
  std::string path;
  uint64_t offset = 0;
  uint32_t size = 0;
};

void WalkRegion(const ByteSource &file, uint64_t at, uint64_t end,
                const std::string &prefix, std::vector<RegionChunk> &out) {
  while (at + 8 <= end) {
    const ChunkHeader header = ReadChunkHeader(file, at);
    if (header.id == "LIST") {
      out.push_back({prefix + header.type, at, header.size});
      WalkRegion(file, at + 12, at + 8 + header.size,
                 prefix + header.type + "/", out);
    } else {
      out.push_back({prefix + header.id, at, header.size});
    }
    at += 8 + uint64_t{header.size} + (header.size & 1);
  }
  EXPECT_EQ(at, end) << "chunks end where their list ends: " << prefix;
}

class HeaderRegion : public WriterFixture {
protected:
  void SetUp() override {
    memory.DropWritesFrom(dropped.data(), dropped.size());
  }
  std::vector<RegionChunk> Region() const {
    std::vector<RegionChunk> chunks;
    WalkRegion(*File(), 12, Inspect().headerReserve(), "", chunks);
    return chunks;
  }
  static std::vector<std::string> Paths(const std::vector<RegionChunk> &all) {
    std::vector<std::string> paths;
    for (const RegionChunk &chunk : all) {
      paths.push_back(chunk.path);
    }
    return paths;
  }
  static const RegionChunk &Find(const std::vector<RegionChunk> &all,
                                 const std::string &path, int nth = 0) {
    static const RegionChunk kNone;
    for (const RegionChunk &chunk : all) {
      if (chunk.path == path && nth-- == 0) {
        return chunk;
      }
    }
    ADD_FAILURE() << "no " << path;
    return kNone;
  }
  std::vector<uint8_t> Data(const RegionChunk &chunk) const {
    return Bytes(chunk.offset + 8, chunk.size);
  }
  int32_t WriteFrame() {
    return writer->Write(0, dropped.data(), kQuarterGiB, kDc, AVIIF_KEYFRAME);
  }
  // Video and audio on a volume for segments of 2 GiB: seven frames fill
  // the first segment, the eighth starts the next.
  void StartRecording(uint32_t totalFrames) {
    memory.largestFile = uint64_t{1} << 40;
    OpenWriter(MainHeader(totalFrames));
    AddVideo(64, 48);
    AddAudio(Pcm(48000, 2, 16));
    writer->AddMarker(5, 0, "first", nullptr, nullptr, nullptr);
  }
  uint64_t ChunksOf(const avi::AviReport &report, size_t stream) const {
    return report.streams.size() > stream ? report.streams[stream].chunks.size()
                                          : 0;
  }

  std::vector<uint8_t> dropped = std::vector<uint8_t>(64, 0x5A);
  std::vector<uint8_t> audio = std::vector<uint8_t>(400, 0x33);
};

TEST_F(HeaderRegion, FirstWriteLeavesTheHeaderListsAsTheyStandInAJunqFile) {
  MainAVIHeader given = MainHeader(1234, AVIF_ISINTERLEAVED);
  given.dwMaxBytesPerSec = 777;
  given.dwSuggestedBufferSize = 10;
  memory.largestFile = 0x7FFFFFFF;
  OpenWriter(given);
  AddVideo(64, 48);
  AddAudio(Pcm(48000, 2, 16));
  writer->AddMarker(5, 0, "first", nullptr, nullptr, nullptr);
  ASSERT_EQ(writer->Write(1, audio.data(), 400, kWb, AVIIF_KEYFRAME), 0);

  const auto head = Bytes(0, 12);
  EXPECT_EQ(Tag(head, 0), "RIFF");
  EXPECT_EQ(Tag(head, 8), "JUNQ") << "no reader takes it for a finished file";
  const std::vector<RegionChunk> region = Region();
  EXPECT_EQ(
      Paths(region),
      (std::vector<std::string>{
          "hdrl", "hdrl/avih", "hdrl/strl", "hdrl/strl/strh", "hdrl/strl/strf",
          "hdrl/strl", "hdrl/strl/strh", "hdrl/strl/strf", "mrks", "mrks/mark",
          "mrks/mark/strm", "mrks/mark/time", "mrks/mark/chap", "JUNQ"}));
  // 'avih' is the main header as given, with the streams and frame size
  // that AddStream keeps; Close's finalisation has not been applied.
  const auto avih = Data(Find(region, "hdrl/avih"));
  ASSERT_EQ(avih.size(), 56u);
  EXPECT_EQ(U32(avih, 0), 40000u) << "dwMicroSecPerFrame as given";
  EXPECT_EQ(U32(avih, 4), 777u);
  EXPECT_EQ(U32(avih, 12), uint32_t{AVIF_ISINTERLEAVED}) << "no AVIF_HASINDEX";
  EXPECT_EQ(U32(avih, 16), 1234u) << "dwTotalFrames as given";
  EXPECT_EQ(U32(avih, 24), 2u);
  EXPECT_EQ(U32(avih, 28), 10u) << "no chunk had been counted yet";
  EXPECT_EQ(U32(avih, 32), 64u);
  EXPECT_EQ(U32(avih, 36), 48u);
  const auto strh = Data(Find(region, "hdrl/strl/strh", 1));
  EXPECT_EQ(Tag(strh, 0), "auds");
  EXPECT_EQ(U32(strh, 32), 0u) << "dwLength before the first chunk";
  const WAVEFORMATEX pcm = Pcm(48000, 2, 16);
  const auto strf = Data(Find(region, "hdrl/strl/strf", 1));
  EXPECT_EQ(strf, std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(&pcm),
                                       reinterpret_cast<const uint8_t *>(&pcm) +
                                           sizeof pcm));
  EXPECT_EQ(ReadChunkHeader(*File(), Inspect().headerReserve()).type, "movi");
  // The writer's own state is not finalised either.
  EXPECT_EQ(Inspect().mainHeader().dwFlags, uint32_t{AVIF_ISINTERLEAVED});
  EXPECT_EQ(Inspect().mainHeader().dwMicroSecPerFrame, 40000u);
}

TEST_F(HeaderRegion, EachNewSegmentRewritesTheListsWithTheClosedSegments) {
  StartRecording(100);
  for (int frame = 0; frame < 7; ++frame) {
    ASSERT_EQ(WriteFrame(), 0);
  }
  ASSERT_EQ(writer->Write(1, audio.data(), 400, kWb, AVIIF_KEYFRAME), 0);
  writer->AddMarker(9, 0, "late", nullptr, nullptr, nullptr);
  ASSERT_EQ(WriteFrame(), 0); // starts segment 1
  ASSERT_EQ(Inspect().segmentIndex(), 1u);

  std::vector<RegionChunk> region = Region();
  EXPECT_EQ(Tag(Bytes(8, 4), 0), "JUNQ");
  // Counts as they stood when the segment closed, before the frame that
  // opened the next one.
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/strh", 0)), 32), 7u);
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/strh", 1)), 32), 100u);
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/strh", 0)), 36), kQuarterGiB)
      << "suggested buffer size raised to the largest chunk so far";
  EXPECT_EQ(Inspect().stream(0).header.dwSuggestedBufferSize, 0u);
  EXPECT_EQ(U32(Data(Find(region, "hdrl/avih")), 16), 100u);
  EXPECT_EQ(U32(Data(Find(region, "hdrl/odml/dmlh")), 0), 100u)
      << "the total frames as given";
  EXPECT_EQ(Find(region, "mrks/mark", 1).size, 54u - 8) << "the late marker";
  // Both streams had chunks in segment 0: one super-index entry each,
  // pointing at the standard index chunk the segment close wrote.
  for (int stream = 0; stream < 2; ++stream) {
    const auto indx = Data(Find(region, "hdrl/strl/indx", stream));
    ASSERT_EQ(indx.size(), 24u + 16);
    EXPECT_EQ(U32(indx, 4), 1u) << "nEntriesInUse";
    const uint64_t offset = U64(indx, 24);
    EXPECT_EQ(ReadChunkHeader(*File(), offset).id,
              stream == 0 ? "00ix" : "01ix");
    EXPECT_EQ(offset, Inspect().stream(stream).superIndex[0].qwOffset);
  }

  for (int frame = 8; frame < 16; ++frame) {
    ASSERT_EQ(WriteFrame(), 0);
  }
  region = Region();
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/indx", 0)), 4), 2u);
  EXPECT_EQ(U32(Data(Find(region, "hdrl/strl/indx", 1)), 4), 1u)
      << "no audio in segment 1";
  ASSERT_EQ(writer->Close(16, 100), 0);
  const avi::AviReport report = avi::CheckAviStructure(*File());
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  EXPECT_EQ(report.markers.size(), 2u);
}

// A provisional header torn at any of its writes: the Write that made it
// reports the failure, the file position is where it was, the next Write
// writes the header again, and the file ends byte for byte as if nothing
// had failed.
TEST_F(HeaderRegion, TornProvisionalHeadersAreWrittenAgainByTheNextWrite) {
  struct Case {
    const char *name;
    uint32_t totalFrames;
    int failingFrame; // 0: the first Write; 7: the one that starts segment 1
  };
  const Case cases[] = {
      {"first Write", 100, 0},
      {"new segment", 100, 7},
      {"new segment of a region of several fillers", 200000000, 7},
  };
  TornRegionWrites torn(faults);
  ScopedFiles tornScope(torn);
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
      torn.Tear(n, reserve);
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

// After the first Write a stream or a marker is taken only while the region
// holds it by Close with every super index full; then Close always fits.
// A volume of 2 GiB segments and 10 expected frames allows 12 segments of
// 12 super-index entries per stream; the spare room is then 6628 bytes.
TEST_F(HeaderRegion, LateStreamsAndMarkersAreTakenOnlyWhileTheRegionHoldsThem) {
  struct Case {
    const char *name;
    uint64_t largestFile;
    uint32_t lateFormat;
    bool taken;
  };
  const Case cases[] = {
      // 7148 bytes reserved, 212 used: 6844 format bytes fit exactly.
      {"one segment, exact fit", 0x7FFFFFFF, 6844, true},
      {"one segment, padded byte too many", 0x7FFFFFFF, 6845, false},
      {"one segment, 8000-byte format", 0x7FFFFFFF, 8000, false},
      // 84 + F + 32 + 12 * 16 <= 6628.
      {"segments, exact fit with a full super index", 1ull << 40, 6320, true},
      {"segments, too large for a full super index", 1ull << 40, 6322, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writer = std::make_unique<Sandrel>();
    memory.largestFile = c.largestFile;
    OpenWriter(MainHeader(10));
    AddVideo();
    ASSERT_EQ(writer->Write(0, dropped.data(), 16, kDc, AVIIF_KEYFRAME), 0);
    const std::vector<uint8_t> format(c.lateFormat, 0x44);
    AVIStreamHeader header = VideoHeader();
    header.fccType = Fcc("txts");
    int32_t number = -1;
    EXPECT_EQ(writer->AddStream(&number, &header, format.data(),
                                static_cast<int32_t>(format.size())),
              c.taken ? 0 : AVIERR_BADPARAM);
    EXPECT_EQ(number, c.taken ? 1 : -1);
    EXPECT_EQ(Inspect().mainHeader().dwStreams, c.taken ? 2u : 1u);
    // Once the room is gone, a marker is not kept either.
    writer->AddMarker(1, 0, "m", nullptr, nullptr, nullptr);
    EXPECT_EQ(Inspect().markerCount(), c.taken ? 0u : 1u);
    // Every stream gets chunks in every segment the volume allows, so each
    // super index fills up.
    int32_t written = 0;
    while (written < 200 && WriteFrame() == 0) {
      ++written;
      if (c.taken) {
        ASSERT_EQ(writer->Write(1, dropped.data(), 8, TwoCC("tx"), 0), 0);
      }
    }
    if (c.largestFile > 0x7FFFFFFF) {
      EXPECT_EQ(Inspect().stream(0).superIndexCount,
                Inspect().superIndexCapacity())
          << "the super index is full";
    }
    ASSERT_EQ(writer->Close(1 + static_cast<uint32_t>(written), 0), 0);
    const avi::AviReport report = avi::CheckAviStructure(*File());
    EXPECT_TRUE(report.errors.empty()) << report.ErrorText();
    EXPECT_EQ(report.streams.size(), c.taken ? 2u : 1u);
    EXPECT_EQ(report.markers.size(), c.taken ? 0u : 1u);
  }
}

} // namespace
} // namespace sandrel::test
