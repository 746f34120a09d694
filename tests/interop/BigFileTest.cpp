// A file of more than 4 GB, written to disk in 'AVIX' segments, read back
// by the structure checker and the readers, then deleted. It needs about
// 5 GB of free space in the temporary directory and is skipped, saying so,
// when there is less.
#include <cstdio>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "InteropChecks.h"
#include "support/ByteSource.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test::interop {
namespace {

constexpr uint64_t kSpaceNeeded = 5'000'000'000ull;

Scenario BigScenario() {
  Scenario s;
  s.name = "BigOpenDml";
  s.video = {640, 480, 25};                       // 921,600 bytes a frame
  s.audio = {AudioSettings{48000, 2, 16, 440.0}}; // 7,680 bytes a frame
  s.frames = 4700;                                // 4.37 GB of chunks
  return s;
}

class BigFile : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    std::error_code error;
    const auto space = std::filesystem::space(dir_->path(), error);
    if (error || space.available < kSpaceNeeded) {
      skipReason_ = new std::string(
          "the big-file test needs about 5 GB free in " +
          dir_->path().parent_path().string() + ", which has " +
          (error ? std::string("unknown")
                 : std::to_string(space.available / 1000000) + " MB") +
          "; set TMPDIR to a larger volume to run it");
      return;
    }
    file_ =
        new WrittenFile(WriteScenario(BigScenario(), dir_->path() / "big.avi"));
    DiskFile disk(file_->path);
    report_ = new avi::AviReport(avi::CheckAviStructure(disk));
  }
  static void TearDownTestSuite() {
    delete report_;
    delete file_;
    delete skipReason_;
    delete dir_; // deletes the file
    report_ = nullptr;
    file_ = nullptr;
    skipReason_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (skipReason_ != nullptr)
      GTEST_SKIP() << *skipReason_;
    ASSERT_EQ(file_->failure, "");
  }

  static ScratchDir *dir_;
  static std::string *skipReason_;
  static WrittenFile *file_;
  static avi::AviReport *report_;
};

ScratchDir *BigFile::dir_ = nullptr;
std::string *BigFile::skipReason_ = nullptr;
WrittenFile *BigFile::file_ = nullptr;
avi::AviReport *BigFile::report_ = nullptr;

TEST_F(BigFile, IsOver4GbInSeveralSegmentsAndPassesTheChecker) {
  EXPECT_GT(std::filesystem::file_size(file_->path), 4ull << 30);
  ExpectStructure(*file_, 3);
  const avi::AviReport &r = *report_;
  EXPECT_THAT(r.errors, ::testing::IsEmpty()) << r.ErrorText();
  ASSERT_GE(r.segments.size(), 3u);
  EXPECT_TRUE(r.hasOdml);
  EXPECT_EQ(r.odmlTotalFrames, file_->frames);
  ASSERT_FALSE(r.streams.empty());
  ASSERT_EQ(r.streams[0].superIndex.size(), r.segments.size());
  // 'avih' counts the frames of the first segment only.
  uint32_t firstSegmentFrames = 0;
  for (const avi::ChunkInfo &c : r.streams[0].chunks) {
    firstSegmentFrames += c.segment == 0 ? 1 : 0;
  }
  EXPECT_EQ(r.main.totalFrames, firstSegmentFrames);
  for (const avi::SegmentInfo &segment : r.segments) {
    EXPECT_LE(segment.end - segment.offset, 1ull << 31)
        << "segment at " << segment.offset;
  }
}

TEST_F(BigFile, FfprobeReadsEveryPacketWithoutWarning) {
  SKIP_WITHOUT("ffprobe");
  ExpectFfprobePackets(*file_);
}

TEST_F(BigFile, GstreamerDeliversEveryBuffer) {
  SKIP_WITHOUT("gst-launch-1.0");
  SKIP_WITHOUT("gst-discoverer-1.0");
  ExpectGstreamerCounts(*file_);
}

TEST_F(BigFile, MediaInfoSeesOpenDmlAndAllFrames) {
  SKIP_WITHOUT("mediainfo");
  ExpectMediaInfo(*file_);
  EXPECT_EQ(MediaInfoInform(file_->path, "General;%Format_Profile%"),
            "OpenDML");
}

TEST_F(BigFile, VlcSwitchesToOpenDmlAndIndexesEveryChunk) {
  SKIP_WITHOUT_VLC();
  // Seen with VLC 3.0: "multiple riff -> OpenDML ?", "detected OpenDML
  // file", one "loading subindex(0x1) N entries" per segment and stream,
  // "selected ODML index for stream[n]" and then one entry per chunk of all
  // segments. Reading 4 GB takes a while; the limit only guards a hang.
  ExpectVlcReads(*file_, true, 900);
}

TEST_F(BigFile, SeekIntoTheLastSegmentLandsOnTheRightFrame) {
  SKIP_WITHOUT("ffprobe");
  SKIP_WITHOUT("ffmpeg");
  const avi::AviReport &r = *report_;
  ASSERT_GE(r.segments.size(), 3u);
  const uint32_t last = static_cast<uint32_t>(r.segments.size() - 1);
  size_t first = 0;
  const auto &chunks = r.streams[0].chunks;
  while (first < chunks.size() && chunks[first].segment != last)
    ++first;
  ASSERT_LT(first + 10, chunks.size()) << "too few frames in the last segment";
  const size_t frame = first + 10;
  const std::string &expected = file_->streams[0].packets[frame].md5;
  // The frame's own start time: readers round a seek target to the
  // nearest frame, so a time inside the frame could land on the next one.
  char time[32];
  std::snprintf(time, sizeof time, "%.6f", static_cast<double>(frame) / 25.0);

  const ProbeResult probe =
      ProbePackets(file_->path, true, std::string(time) + "%+#1");
  ASSERT_EQ(probe.command.err, "");
  const ProbePacket *video = nullptr;
  for (const ProbePacket &p : probe.packets) {
    if (p.stream == 0) {
      video = &p;
      break;
    }
  }
  ASSERT_NE(video, nullptr) << probe.command.out;
  EXPECT_EQ(video->pts, static_cast<int64_t>(frame));
  EXPECT_EQ(video->md5, expected);

  const CommandResult copy =
      RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-ss", time, "-i",
                  file_->path.string(), "-map", "0:v:0", "-frames:v", "1", "-c",
                  "copy", "-f", "md5", "-"});
  EXPECT_EQ(copy.err, "");
  EXPECT_EQ(copy.out, "MD5=" + expected + "\n");
}

} // namespace
} // namespace sandrel::test::interop
