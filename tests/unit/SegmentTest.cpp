// Segment closing and rollover: standard index chunks, 'idx1', 'AVIX'
// segments and the limits on their number, in files of many gigabytes
// held in memory without their data bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/RiffRead.h"
#include "support/WriterFixture.h"
#include "support/WrittenContent.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint16_t kDc = 0x6364;
constexpr uint16_t kWb = 0x6277;
constexpr uint32_t kQuarterGiB = 1u << 28;

class Segments : public WriterFixture {
protected:
  void SetUp() override {
    memory.largestFile = 1ull << 40;
    // Chunks are written from this buffer; the file keeps only their
    // headers, so the library must never read the data itself.
    memory.DropWritesFrom(payload.data(), payload.size());
  }
  int32_t WriteDropped(int32_t stream, uint32_t size, uint16_t code = kDc,
                       uint32_t flags = AVIIF_KEYFRAME) {
    return writer->Write(stream, payload.data(), size, code, flags);
  }
  avi::AviReport Check() const { return avi::CheckAviStructure(*File()); }
  /// Opens the writer with one video stream and fills its first segment
  /// with seven quarter-GiB frames: the next one rolls over.
  void OpenWithFullSegment() {
    OpenWriter(MainHeader(100));
    AddVideo();
    for (int i = 0; i < 7; ++i) {
      ASSERT_EQ(WriteDropped(0, kQuarterGiB), 0);
    }
  }
  /// Writes chunks of size to stream 0 until the writer refuses one, which
  /// it must do with AVIERR_FILEWRITE; returns how many it took.
  int WriteUntilRefused(uint32_t size) {
    int32_t result = 0;
    int written = 0;
    while ((result = WriteDropped(0, size)) == 0) {
      ++written;
    }
    EXPECT_EQ(result, AVIERR_FILEWRITE);
    return written;
  }

  std::vector<uint8_t> payload = std::vector<uint8_t>(64, 0x5A);
};

TEST_F(Segments, SingleSegmentFileHasOnlyIdx1) {
  OpenWriter(MainHeader(10));
  AddVideo();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(WriteDropped(0, 1000), 0);
  }
  ASSERT_EQ(writer->Close(3, 0), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_EQ(report.segments.size(), 1u);
  EXPECT_TRUE(report.segments[0].hasIdx1);
  EXPECT_EQ(report.segments[0].indexChunks, 0u);
  EXPECT_TRUE(report.indexChunks.empty());
  EXPECT_FALSE(report.streams[0].hasSuperIndex);
  EXPECT_FALSE(report.hasOdml);
  ASSERT_EQ(report.idx1.size(), 3u);
  EXPECT_EQ(report.idx1[0].offset, 4u) << "counted from the 'movi' FOURCC";
}

TEST_F(Segments, RolloverWritesIndexesAndAvixSegments) {
  OpenWriter(MainHeader(100));
  AddVideo();
  AddAudio(Pcm(48000, 2, 16));
  // Seven quarter-GiB frames fill a segment; the eighth starts the next.
  uint32_t audioBytes[2] = {4000, 4004};
  for (int frame = 0; frame < 20; ++frame) {
    ASSERT_EQ(
        WriteDropped(0, kQuarterGiB, kDc, frame % 2 == 0 ? AVIIF_KEYFRAME : 0),
        0)
        << "frame " << frame;
    if (frame == 7) {
      // The chunk that opened segment 1 took its need from a new budget.
      EXPECT_EQ(Inspect().segmentIndex(), 1u);
      EXPECT_EQ(Inspect().segmentBudget(), 2147483544u - (kQuarterGiB + 32));
      EXPECT_EQ(Inspect().stream(0).chunksUntilReserve, 1983);
      EXPECT_EQ(Inspect().stream(1).chunksUntilReserve, 1983);
    }
    if (frame == 8 || frame == 15) {
      for (uint32_t bytes : audioBytes) {
        ASSERT_EQ(WriteDropped(1, bytes, kWb, AVIIF_KEYFRAME), 0);
      }
    }
  }
  ASSERT_EQ(writer->Close(20, 4001), 0);

  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_EQ(report.segments.size(), 3u);
  EXPECT_EQ(report.segments[0].form, avi::Fourcc("AVI "));
  EXPECT_EQ(report.segments[1].form, avi::Fourcc("AVIX"));
  EXPECT_EQ(report.segments[2].form, avi::Fourcc("AVIX"));
  EXPECT_TRUE(report.segments[0].hasIdx1);
  EXPECT_FALSE(report.segments[1].hasIdx1);
  EXPECT_EQ(report.segments[1].offset % 2, 0u);
  EXPECT_GT(File()->Size(), 5ull << 30);
  EXPECT_LT(File()->Size() - File()->DroppedBytes(), 1u << 20)
      << "the data bytes were never stored";

  // Segment 0 holds 7 frames and no audio: one standard index chunk, and
  // 'idx1' lists the data chunks only.
  EXPECT_EQ(report.segments[0].dataChunks, 7u);
  EXPECT_EQ(report.segments[0].indexChunks, 1u);
  EXPECT_EQ(report.idx1.size(), 7u);
  // Segment 1 holds frames and audio: "00ix" comes before "01ix".
  std::vector<uint32_t> segmentOneIndexes;
  for (const avi::IndexChunkInfo &chunk : report.indexChunks) {
    if (chunk.segment == 1) {
      segmentOneIndexes.push_back(chunk.id);
    }
  }
  EXPECT_EQ(segmentOneIndexes,
            (std::vector<uint32_t>{avi::Fourcc("00ix"), avi::Fourcc("01ix")}));

  // Super indexes, the OpenDML totals and the first segment's count.
  const avi::StreamInfo &video = report.streams[0];
  const avi::StreamInfo &audio = report.streams[1];
  ASSERT_EQ(video.superIndex.size(), 3u);
  EXPECT_EQ(video.superIndex[0].duration, 7u);
  EXPECT_EQ(video.superIndex[0].size, 7 * 8u + 16392);
  ASSERT_EQ(audio.superIndex.size(), 2u);
  EXPECT_EQ(audio.superIndex[0].duration, 2001u) << "(4000 + 4004) / 4";
  EXPECT_TRUE(report.hasOdml);
  EXPECT_EQ(report.odmlTotalFrames, 20u);
  EXPECT_EQ(report.main.totalFrames, 7u);
  EXPECT_EQ(video.header.length, 20u);

  // Key frames: bit 31 of a standard index entry marks the others.
  ASSERT_EQ(video.chunks.size(), 20u);
  for (size_t i = 0; i < video.chunks.size(); ++i) {
    EXPECT_EQ(video.chunks[i].keyFrame, i % 2 == 0) << "frame " << i;
  }
  // The first data chunk of an 'AVIX' segment lies 24 bytes behind its
  // RIFF header; its standard index entry points at its data.
  const avi::SegmentInfo &second = report.segments[1];
  const avi::ChunkInfo &first = video.chunks[7];
  EXPECT_EQ(first.offset, second.offset + 24);
  const avi::IndexChunkInfo &ix = report.indexChunks[1];
  ASSERT_EQ(ix.segment, 1u);
  EXPECT_EQ(ReadU32(*File(), ix.offset + 20), second.offset) << "qwBaseOffset";
  EXPECT_EQ(ReadU32(*File(), ix.offset + 32), 32u)
      << "dwOffset of the first entry";
}

TEST_F(Segments, VolumeBelowTwoGigabytesKeepsOneSegment) {
  memory.largestFile = 0x7FFFFFFF;
  OpenWriter(MainHeader(100));
  AddVideo();
  EXPECT_EQ(WriteUntilRefused(kQuarterGiB), 7);
  EXPECT_TRUE(Inspect().segmentClosed());
  faults.Reset();
  EXPECT_EQ(WriteDropped(0, 10), AVIERR_FILEWRITE);
  EXPECT_EQ(faults.Calls(FileOp::Write) + faults.Calls(FileOp::Seek), 0u);
  EXPECT_EQ(writer->Write(0, nullptr, 0, kWb, 0), 0)
      << "empty wave chunks are skipped";
  ASSERT_EQ(writer->Close(7, 0), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_EQ(report.segments.size(), 1u);
  EXPECT_TRUE(report.indexChunks.empty());
  EXPECT_EQ(report.idx1.size(), 7u);
  EXPECT_LE(File()->Size(), 0x7FFFFFFFu);
}

// Volumes whose largest file lies between whole segments: Writes stop with
// AVIERR_FILEWRITE before the finished file would pass that size, while
// the file can still be closed, and Close finishes it.
TEST_F(Segments, FileStaysWithinTheVolumesLargestFile) {
  struct Case {
    const char *name;
    uint64_t largestFile;
    int streams;
  };
  const Case cases[] = {
      {"FAT", 0xFFFFFFFFull, 1},
      {"FAT, two streams", 0xFFFFFFFFull, 2},
      {"exactly 2 GiB", 0x80000000ull, 1},
      {"just above 2 GiB", 0x80000000ull + 5000, 1},
      {"three segments and a half", 0x1C0000000ull + 777, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writer = std::make_unique<Sandrel>();
    memory.largestFile = c.largestFile;
    OpenWriter(MainHeader(1000));
    WrittenContent content;
    for (int s = 0; s < c.streams; ++s) {
      AddVideo();
      content.AddStream();
    }
    int32_t result = 0;
    int written = 0;
    for (int i = 0; i < 100 && result == 0; ++i) {
      const int32_t stream = i % c.streams;
      result = WriteDropped(stream, kQuarterGiB);
      if (result == 0) {
        content.AddChunk(stream, kDc, kQuarterGiB);
        ++written;
      }
    }
    EXPECT_EQ(result, AVIERR_FILEWRITE);
    EXPECT_GT(written, 0);
    EXPECT_EQ(WriteDropped(0, kQuarterGiB), AVIERR_FILEWRITE);
    // Small chunks still fit where a large one no longer does.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(WriteDropped(0, 1000), 0);
      content.AddChunk(0, kDc, 1000);
    }
    ASSERT_EQ(writer->Close(static_cast<uint32_t>(written), 0), 0);
    EXPECT_TRUE(HoldsExactly(*File(), content));
    EXPECT_LE(File()->Size(), c.largestFile);
    EXPECT_GT(File()->Size() + kQuarterGiB + (1u << 20), c.largestFile)
        << "the limit is not reached far too early";
  }
}

TEST_F(Segments, SegmentLimitOfFourStopsAfterTheFourthSegment) {
  OpenWriter(MainHeader(2)); // two frames announced: 4 segments at most
  ASSERT_EQ(Inspect().maxSegments(), 4u);
  AddVideo();
  EXPECT_EQ(WriteUntilRefused(kQuarterGiB), 28);
  EXPECT_EQ(Inspect().segmentIndex(), 3u);
  ASSERT_EQ(writer->Close(28, 0), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_EQ(report.segments.size(), 4u);
  EXPECT_EQ(report.segments[3].indexChunks, 1u)
      << "the last segment is indexed too";
  EXPECT_EQ(report.streams[0].superIndex.size(), 4u);
}

TEST_F(Segments, ChunkTooLargeForAnySegmentIsRefusedAfterClosingTheSegment) {
  OpenWriter(MainHeader(100));
  AddVideo();
  ASSERT_EQ(WriteDropped(0, 1000), 0);
  // 0xFFFFFFF0 + 32 would wrap to 16 in 32 bits and pass the space test.
  for (uint32_t size : {0xFFFFFFF0u, 0x7FFFFFF0u}) {
    faults.Reset();
    EXPECT_EQ(WriteDropped(0, size), AVIERR_FILEWRITE) << size;
    EXPECT_TRUE(Inspect().segmentClosed());
    EXPECT_EQ(Inspect().segmentIndex(), 0u);
  }
  ASSERT_EQ(WriteDropped(0, 2000), 0)
      << "a chunk that fits opens the next segment";
  EXPECT_EQ(Inspect().segmentIndex(), 1u);
  ASSERT_EQ(writer->Close(2, 0), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_EQ(report.segments.size(), 2u);
  ASSERT_EQ(report.streams[0].chunks.size(), 2u);
  EXPECT_EQ(report.streams[0].chunks[1].size, 2000u);
}

TEST_F(Segments, InterleavedReserveForOtherStreamsIsComputedWide) {
  OpenWriter(MainHeader(100, AVIF_ISINTERLEAVED));
  AddVideo();
  AddVideo();
  ASSERT_EQ(WriteDropped(1, 0x7FFF0000u), 0);
  ASSERT_EQ(WriteDropped(0, 0xFFFFFFF0u), AVIERR_FILEWRITE); // closes segment 0
  // With no 'rec ' list open the chunk needs room for two of stream 1's
  // largest chunks: more than 2^32 bytes, which no segment holds.
  faults.Reset();
  EXPECT_EQ(WriteDropped(0, 0x30000), AVIERR_FILEWRITE);
  EXPECT_EQ(faults.Calls(FileOp::Write), 0u);
  ASSERT_EQ(writer->Close(1, 0), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  EXPECT_EQ(report.segments.size(), 1u);
  EXPECT_EQ(report.segments[0].recLists, 1u);
}

// A stream whose chunks carry several codes ("dc" frames with "db" and
// "pc" chunks between), in two segments. Returns the ids of stream 0's
// chunks in the order written.
class ChunksUnderSeveralCodes : public Segments {
protected:
  std::vector<uint32_t> Record() {
    OpenWriter(MainHeader(100));
    AddVideo();
    AddAudio();
    std::vector<uint32_t> videoIds;
    for (int frame = 0; frame < 10; ++frame) {
      EXPECT_EQ(WriteDropped(0, kQuarterGiB, kDc,
                             frame % 4 == 0 ? AVIIF_KEYFRAME : 0),
                0);
      videoIds.push_back(avi::Fourcc("00dc"));
      EXPECT_EQ(WriteDropped(0, 1001, TwoCC("db")), 0);
      videoIds.push_back(avi::Fourcc("00db"));
      if (frame % 3 == 1) {
        EXPECT_EQ(WriteDropped(0, 40, TwoCC("pc"), 0), 0);
        videoIds.push_back(avi::Fourcc("00pc"));
      }
      EXPECT_EQ(WriteDropped(1, 4000, kWb), 0);
    }
    EXPECT_EQ(writer->Close(10, 10000), 0);
    return videoIds;
  }
};

// The stream's standard indexes hold every one of its chunks, and its
// 'indx' and index chunks name the id of its first chunk.
TEST_F(ChunksUnderSeveralCodes, AreAllIndexed) {
  const std::vector<uint32_t> videoIds = Record();
  ASSERT_FALSE(HasFailure());
  const avi::AviReport report = Check();
  // The only complaint allowed: an index chunk's entries name chunks of
  // its stream under other codes than its own dwChunkId.
  for (const std::string &error : report.errors) {
    EXPECT_NE(error.find(", not '00dc'"), std::string::npos) << error;
  }
  ASSERT_EQ(report.segments.size(), 2u);
  const avi::StreamInfo &video = report.streams[0];
  ASSERT_EQ(video.chunks.size(), videoIds.size());
  for (size_t i = 0; i < video.chunks.size(); ++i) {
    EXPECT_EQ(video.chunks[i].id, videoIds[i]) << "chunk " << i;
    EXPECT_TRUE(video.chunks[i].inStdIndex) << "chunk " << i;
  }
  EXPECT_EQ(video.superIndexChunkId, avi::Fourcc("00dc"));
  for (const avi::IndexChunkInfo &ix : report.indexChunks) {
    EXPECT_EQ(ReadU32(*File(), ix.offset + 16),
              ix.stream == 0 ? avi::Fourcc("00dc") : avi::Fourcc("01wb"));
  }
  for (const avi::ChunkInfo &chunk : report.streams[1].chunks) {
    EXPECT_TRUE(chunk.inStdIndex);
  }
}

// FFmpeg reads such a file by its standard indexes and finds every chunk
// of the stream. It runs with the reader tests (label "interop"), not with
// the unit tests.
TEST_F(ChunksUnderSeveralCodes, ReaderFfprobeCountsEveryChunk) {
  if (std::system("command -v ffprobe > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffprobe is not installed";
  }
  const std::vector<uint32_t> videoIds = Record();
  ASSERT_FALSE(HasFailure());
  TempDir dir;
  const std::string disk = (dir / "codes.avi").string();
  ASSERT_TRUE(File()->SaveSparse(disk));
  const std::string command =
      "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
      "stream=nb_read_packets -of csv=p=0 '" +
      disk + "'";
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
      out += buffer;
    }
    EXPECT_EQ(pclose(pipe), 0);
  }
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(std::stoul(out), videoIds.size()) << out;
}

// A standard index chunk of many entries goes to the file in pieces from a
// bounded buffer, with the bytes it has when assembled whole.
TEST_F(Segments, LargeIndexChunkIsWrittenInPiecesFromABoundedBuffer) {
  OpenWriter(MainHeader(100));
  AddVideo();
  constexpr uint32_t kChunks = 20000; // 8 bytes each: several pieces
  for (uint32_t i = 0; i < kChunks; ++i) {
    ASSERT_EQ(WriteDropped(0, 10, kDc, i % 5 == 0 ? AVIIF_KEYFRAME : 0), 0);
  }
  heap.ResetLargest();
  faults.Reset();
  ASSERT_EQ(WriteDropped(0, 0x7FFF0000u), 0);
  ASSERT_EQ(Inspect().segmentIndex(), 1u);
  EXPECT_LE(heap.LargestBlock(), size_t{64} << 10)
      << "the close needs no block in proportion to the chunks";
  EXPECT_GT(faults.Calls(FileOp::Write), 4u) << "the index went in pieces";
  ASSERT_EQ(writer->Close(kChunks + 1, 0), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();

  const avi::IndexChunkInfo &ix = report.indexChunks.at(0);
  ASSERT_EQ(ix.segment, 0u);
  std::vector<uint8_t> expected(32 + 8 * size_t{kChunks} + 16360, 0);
  auto put32 = [&](size_t at, uint32_t value) {
    std::memcpy(&expected[at], &value, 4);
  };
  put32(0, avi::Fourcc("00ix"));
  put32(4, static_cast<uint32_t>(expected.size() - 8));
  put32(8, 2 | 1u << 24); // wLongsPerEntry 2, bIndexType 1
  put32(12, kChunks);
  put32(16, avi::Fourcc("00dc"));
  for (uint32_t i = 0; i < kChunks; ++i) {
    const avi::ChunkInfo &chunk = report.streams[0].chunks[i];
    put32(32 + 8 * size_t{i}, static_cast<uint32_t>(chunk.offset + 8));
    put32(36 + 8 * size_t{i}, i % 5 == 0 ? 10u : 10u | 0x80000000u);
  }
  EXPECT_TRUE(ReadBytes(*File(), ix.offset, expected.size()) == expected);
}

// A file layer that throws while a segment is closed: the exception passes
// to the caller, and nothing the close allocated is lost.
TEST_F(Segments, ExceptionFromTheFileLayerLeaksNothing) {
  // The close's writes: the index chunk, the 'movi' size, 'idx1' (header,
  // table) and the RIFF size.
  for (uint64_t k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    writer = std::make_unique<Sandrel>();
    ASSERT_NO_FATAL_FAILURE(OpenWithFullSegment());
    faults.Reset();
    faults.ThrowOnCall(FileOp::Write, k);
    EXPECT_THROW(WriteDropped(0, kQuarterGiB), std::runtime_error);
    writer.reset();
    EXPECT_EQ(heap.Outstanding(), 0);
    EXPECT_EQ(memory.OpenHandles(), 0u);
  }
}

TEST_F(Segments, StreamTenGetsItsOwnIndexChunkId) {
  OpenWriter(MainHeader(100));
  for (int i = 0; i < 11; ++i) {
    AddVideo();
  }
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(WriteDropped(10, kQuarterGiB), 0);
  }
  ASSERT_EQ(writer->Close(0, 1), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_FALSE(report.indexChunks.empty());
  EXPECT_EQ(report.indexChunks[0].id, avi::Fourcc("0Aix"));
  const auto id = ReadBytes(*File(), report.indexChunks[0].offset, 4);
  EXPECT_EQ(id, (std::vector<uint8_t>{0x30, 0x41, 0x69, 0x78}));
  EXPECT_FALSE(report.streams[0].hasSuperIndex)
      << "a stream without chunks has no 'indx'";
}

TEST_F(Segments, EmptyFirstSegmentGetsAnEmptyIdx1) {
  OpenWriter();
  AddAudio();
  ASSERT_EQ(writer->Write(0, nullptr, 0, kWb, 0), 0);
  ASSERT_EQ(writer->Close(0, 1), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  EXPECT_TRUE(report.segments[0].hasIdx1);
  EXPECT_TRUE(report.idx1.empty());
}

// Failures while a rollover closes the segment: each is reported with its
// code and leaves the segment open as it was; the next Write closes it and
// goes on, or Close closes it as the file's last, and the file is complete.
TEST_F(Segments, FailedCloseForTheRolloverIsRetried) {
  struct Case {
    const char *name;
    FileOp op;
    bool heapFailure;
    uint64_t k;
    int32_t result;
  };
  // The close's host calls: the write of the index chunk; the 'movi' size
  // (seek, write); 'idx1' (seek back to the end, header, table); the RIFF
  // size (seek, write).
  const Case cases[] = {
      {"super index allocation", FileOp::Write, true, 1, AVIERR_MEMORY},
      {"index chunk buffer", FileOp::Write, true, 2, AVIERR_MEMORY},
      {"index chunk write", FileOp::Write, false, 1, AVIERR_FILEWRITE},
      {"movi close", FileOp::Seek, false, 1, AVIERR_FILEWRITE},
      {"movi size", FileOp::Write, false, 2, AVIERR_FILEWRITE},
      {"back to the end", FileOp::Seek, false, 2, AVIERR_FILEWRITE},
      {"idx1 write", FileOp::Write, false, 3, AVIERR_FILEWRITE},
      {"idx1 table", FileOp::Write, false, 4, AVIERR_FILEWRITE},
      {"RIFF close", FileOp::Seek, false, 3, AVIERR_FILEWRITE},
      {"RIFF size", FileOp::Write, false, 5, AVIERR_FILEWRITE},
  };
  for (const Case &c : cases) {
    for (bool closeNext : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << (closeNext ? ", then Close" : ""));
      writer = std::make_unique<Sandrel>();
      ASSERT_NO_FATAL_FAILURE(OpenWithFullSegment());
      const uint32_t budget = Inspect().segmentBudget();
      faults.Reset();
      if (c.heapFailure) {
        heap.FailAllocation(c.k);
      } else {
        faults.FailCall(c.op, c.k);
      }
      EXPECT_EQ(WriteDropped(0, kQuarterGiB), c.result);
      EXPECT_FALSE(Inspect().segmentClosed());
      EXPECT_EQ(Inspect().segmentBudget(), budget);
      EXPECT_EQ(Inspect().segmentIndex(), 0u);
      EXPECT_EQ(Inspect().indexCount(), 7u);
      EXPECT_EQ(Inspect().stream(0).superIndexCount, 0u)
          << "an index chunk counts once the segment is closed";
      if (closeNext) {
        // The first RIFF's end is recorded by the close that completes.
        ASSERT_EQ(writer->Close(7, 0), 0);
        const avi::AviReport report = Check();
        ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
        ASSERT_EQ(report.segments.size(), 1u);
        EXPECT_EQ(report.streams[0].chunks.size(), 7u);
        EXPECT_EQ(File()->Size(), report.segments[0].end);
      } else {
        ASSERT_EQ(WriteDropped(0, kQuarterGiB), 0);
        EXPECT_EQ(Inspect().segmentIndex(), 1u);
        ASSERT_EQ(writer->Close(8, 0), 0);
        const avi::AviReport report = Check();
        ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
        ASSERT_EQ(report.segments.size(), 2u);
        EXPECT_EQ(report.streams[0].chunks.size(), 8u);
        EXPECT_EQ(report.streams[0].superIndex.size(), 2u);
        EXPECT_EQ(report.idx1.size(), 7u);
      }
      EXPECT_EQ(memory.OpenHandles(), 0u);
      EXPECT_EQ(heap.Outstanding(), 0);
    }
  }
}

TEST_F(Segments, FailedAvixHeaderIsRetriedInTheSamePlace) {
  // The rollover's writes: index chunk, 'movi' size, idx1 header and table,
  // RIFF size, then the 'AVIX' header and its 'movi' list header. A header
  // that fails, in full or after a part of it, leaves nothing behind.
  for (std::optional<uint32_t> shortBy :
       {std::optional<uint32_t>{}, std::optional<uint32_t>{5}}) {
    for (uint64_t k : {6u, 7u}) {
      SCOPED_TRACE(::testing::Message()
                   << "write " << k << (shortBy ? ", short" : ""));
      writer = std::make_unique<Sandrel>();
      ASSERT_NO_FATAL_FAILURE(OpenWithFullSegment());
      faults.Reset();
      faults.FailCall(FileOp::Write, k, shortBy);
      ASSERT_EQ(WriteDropped(0, kQuarterGiB), AVIERR_FILEWRITE);
      EXPECT_EQ(Inspect().segmentIndex(), 0u);
      EXPECT_TRUE(Inspect().segmentClosed());
      const uint64_t firstEnd = Inspect().firstRiffEnd();
      ASSERT_EQ(WriteDropped(0, kQuarterGiB), 0);
      EXPECT_EQ(Inspect().segmentIndex(), 1u);
      EXPECT_EQ(Inspect().segmentBase(), firstEnd);
      ASSERT_EQ(writer->Close(8, 0), 0);
      const avi::AviReport report = Check();
      ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
      ASSERT_EQ(report.segments.size(), 2u);
      EXPECT_EQ(report.segments[1].offset, firstEnd);
      EXPECT_EQ(report.streams[0].chunks.size(), 8u);
    }
  }
}

// A failed AVIX header: the bytes it left past the end of the closed
// segment are cut off at once, and Close finishes the file there.
TEST_F(Segments, FailedAvixHeaderLeavesNothingPastTheFileEnd) {
  ASSERT_NO_FATAL_FAILURE(OpenWithFullSegment());
  faults.FailCall(FileOp::Write, 9, 4); // the 'movi' list header, in part
  ASSERT_EQ(WriteDropped(0, kQuarterGiB), AVIERR_FILEWRITE);
  EXPECT_EQ(File()->Size(), Inspect().firstRiffEnd());
  ASSERT_EQ(writer->Close(7, 0), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_EQ(report.segments.size(), 1u);
  EXPECT_EQ(File()->Size(), report.segments[0].end);
}

// A rollover whose rewrite of the header lists fails part-way leaves the
// lists' copy in the filler (what keeps the file repairable); the retry
// writes the copy again and zeroes it, so the finished file's filler reads
// zero.
TEST_F(Segments, HeadCopyLeftByAFailedRewriteIsZeroedByTheRetry) {
  ASSERT_NO_FATAL_FAILURE(OpenWithFullSegment());
  faults.FailCall(FileOp::Write, 7, 100); // the lists behind their copy
  ASSERT_EQ(WriteDropped(0, kQuarterGiB), AVIERR_FILEWRITE);
  const uint32_t reserve = Inspect().headerReserve();
  const std::vector<uint8_t> trailer = Bytes(reserve - 24, 24);
  ASSERT_EQ(Tag(trailer, 0), "hcpy") << "the copy stays after the failure";
  ASSERT_EQ(WriteDropped(0, kQuarterGiB), 0);
  EXPECT_EQ(Inspect().segmentIndex(), 1u);
  ASSERT_EQ(writer->Close(8, 0), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_EQ(report.segments.size(), 2u);
  const std::vector<uint8_t> tail = Bytes(reserve - 24, 24);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), 0), 24);
}

} // namespace
} // namespace sandrel::test

namespace sandrel::test {
namespace {

// A close that fails for memory in an interleaved file keeps the segment's
// 'rec ' list open with all its entries; the retry closes it whole.
TEST_F(Segments, InterleavedSegmentKeepsItsRecListThroughAFailedClose) {
  OpenWriter(MainHeader(100, AVIF_ISINTERLEAVED));
  AddVideo();
  for (int i = 0; i < 2047; ++i) { // with the 'rec ' entry: a full table
    ASSERT_EQ(WriteDropped(0, 100), 0);
  }
  ASSERT_EQ(Inspect().indexCount(), 2048u);
  heap.FailAllocation(1); // the super index of the rollover's close
  ASSERT_EQ(WriteDropped(0, 0x7FFF0000u), AVIERR_MEMORY);
  EXPECT_EQ(Inspect().indexCount(), 2048u);
  EXPECT_FALSE(Inspect().segmentClosed());
  ASSERT_EQ(WriteDropped(0, 100), 0) << "the segment still takes chunks";
  ASSERT_EQ(WriteDropped(0, 0x7FFF0000u), 0);
  EXPECT_EQ(Inspect().segmentIndex(), 1u);
  ASSERT_EQ(writer->Close(2049, 0), 0);
  const avi::AviReport report = Check();
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  EXPECT_EQ(report.segments[0].recLists, 1u);
  EXPECT_EQ(report.segments[1].recLists, 1u);
  EXPECT_EQ(report.streams[0].chunks.size(), 2049u);
  EXPECT_EQ(memory.OpenHandles(), 0u);
  EXPECT_EQ(heap.Outstanding(), 0);
}

} // namespace
} // namespace sandrel::test
