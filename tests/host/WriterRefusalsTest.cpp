// The writer's own refusals fill the error record too: what was refused
// and why, with no system error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SandrelStreams.h"
#include "support/WriterFixture.h"

namespace sandrel::test {
namespace {

// Each case pairs a setup that must succeed with one call that must be refused, and compares the
// return value and the whole error record. Messages are matched in full, so a change of wording in
// the writer has to be repeated here.
class WriterRefusals : public WriterFixture {
protected:
  // Runs call on a fresh writer after setup; expects result and a record
  // of operation whose message is message.
  void Expect(const char *name, const std::function<void()> &setup,
              const std::function<int32_t()> &call, int32_t result,
              uint32_t operation, const std::string &message) {
    SCOPED_TRACE(name);
    // A writer that was opened once refuses another Open, so no case can reuse the writer of the
    // one before.
    writer = std::make_unique<Sandrel>();
    // An ASSERT that fails inside setup leaves only that lambda: the test is marked as failed, but
    // the call below still runs.
    setup();
    // Clearing comes after setup, so whatever the record holds later was put there by the call
    // under test.
    SandrelClearError();
    EXPECT_EQ(call(), result);
    // The record is taken before Close, which may be refused itself and fill the record anew.
    const SandrelError error = SandrelLastError();
    EXPECT_EQ(error.operation, operation);
    EXPECT_EQ(error.systemError, 0);
    EXPECT_EQ(std::string(error.message), message);
    // The result is ignored on purpose: in several cases the writer was never opened or is already
    // closed, and Close then returns AVIERR_BADPARAM.
    writer->Close(0, 0);
  }

  // Returns the result and asserts nothing, so it can serve as a setup step or as the call under
  // test. The default stream has frames of 24 bytes: 4 pixels of 3 bytes make a 12-byte row, and
  // there are 2 rows.
  int32_t AddVideoStream(uint32_t codec = kBiRgb) {
    const VideoStream video = MakeVideoStream(codec, 4, 2, 24, {25, 1});
    return writer->AddStream(nullptr, &video.header, &video.format,
                             sizeof video.format);
  }
  // Sends exactly one 24-byte frame of the stream that AddVideoStream declares, so the size gives
  // no reason to refuse it. Another stream number reaches the check for undeclared streams.
  int32_t WriteFrame(int32_t stream = 0) {
    const uint8_t frame[24] = {};
    return writer->Write(stream, frame, sizeof frame, kUncompressedVideoChunk,
                         kKeyFrame);
  }
};

TEST_F(WriterRefusals, StreamsAndMarkersThatCannotBeTaken) {
  const auto nothing = [] {};
  const auto open = [this] { OpenWriter(MakeMainHeader(10, {25, 1})); };
  Expect(
      "a stream before Open", nothing, [this] { return AddVideoStream(); },
      AVIERR_BADPARAM, SANDREL_OP_BAD_CALL,
      "cannot add the stream: the writer is not open");
  Expect(
      "a seventeenth stream",
      [&] {
        open();
        // All sixteen must be taken, so that the seventeenth is refused for the count and for
        // nothing else.
        for (int i = 0; i < 16; ++i) {
          ASSERT_EQ(AddVideoStream(), 0);
        }
      },
      [this] { return AddVideoStream(); }, AVIERR_BADPARAM,
      SANDREL_OP_BAD_ARGUMENT,
      "cannot add the stream: 16 streams are declared");
  Expect(
      "a null header", open,
      [this] { return writer->AddStream(nullptr, nullptr, nullptr, 0); },
      AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
      "cannot add the stream: a null header or format");
  Expect(
      "an audio stream without a byte rate", open,
      [this] {
        // The stream starts out complete and loses one field, so only the check of the byte rate
        // can refuse it.
        AudioStream audio = MakePcmAudioStream(48000, 2, 16);
        audio.format.nAvgBytesPerSec = 0;
        return writer->AddStream(nullptr, &audio.header, &audio.format,
                                 sizeof audio.format);
      },
      AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
      "cannot add the stream: the audio format's nAvgBytesPerSec is 0");
  Expect(
      "an audio stream of no channels", open,
      [this] {
        const AudioStream audio = MakePcmAudioStream(48000, 0, 16);
        return writer->AddStream(nullptr, &audio.header, &audio.format,
                                 sizeof audio.format);
      },
      AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
      "cannot add the stream: the audio format's nChannels is 0");
  Expect(
      "a video stream with a short format", open,
      [this] {
        // The format block itself is complete; only the length passed with it, 12 bytes, falls
        // short of the 40 required.
        const VideoStream video = MakeVideoStream(kBiRgb, 4, 2, 24, {25, 1});
        return writer->AddStream(nullptr, &video.header, &video.format, 12);
      },
      AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
      "cannot add the stream: a video stream's format is a BITMAPINFOHEADER "
      "of 40 bytes or more, and this one is shorter");
  Expect(
      "a format length no header region can hold",
      open,
      [this] {
        // A 40-byte block claimed to be 2 GiB long: nothing of it is read.
        const VideoStream video = MakeVideoStream(kBiRgb, 4, 2, 24, {25, 1});
        // 0x7FFFFFFF is the largest int32_t, 2147483647, one less than the segment's 2147483648
        // bytes. The refusal must therefore allow for more than the block alone.
        return writer->AddStream(nullptr, &video.header, &video.format,
                                 0x7FFFFFFF);
      },
      AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
      "cannot add the stream: a format block of 2147483647 bytes is more "
      "than a header region can hold (a segment takes at most 2147483648 "
      "bytes)");
  Expect(
      "a late stream the header region cannot hold",
      [&] {
        // The first Write fixes the size of the header region. A stream declared after it has to
        // fit into what was reserved, which is why the setup writes a frame.
        open();
        ASSERT_EQ(AddVideoStream(), 0);
        ASSERT_EQ(WriteFrame(), 0);
      },
      [this] {
        const VideoStream video = MakeVideoStream(kBiRgb, 4, 2, 24, {25, 1});
        // A BITMAPINFOHEADER followed by a megabyte of codec data.
        std::vector<uint8_t> format(1 << 20);
        // The block begins with a valid header, so it passes the check for short formats and is
        // refused for its 1048576 bytes alone.
        std::memcpy(format.data(), &video.format, sizeof video.format);
        return writer->AddStream(nullptr, &video.header, format.data(),
                                 static_cast<int32_t>(format.size()));
      },
      AVIERR_BADPARAM, SANDREL_OP_HEADER_FULL,
      "cannot add the stream: the header region reserved at the first Write "
      "has no room for it");
  Expect(
      "a late marker the header region cannot hold",
      [&] {
        // As for the late stream, a frame is written first so that the header region is already
        // laid out when the marker arrives.
        open();
        ASSERT_EQ(AddVideoStream(), 0);
        ASSERT_EQ(WriteFrame(), 0);
      },
      [this] {
        const std::string text(1 << 20, 'x');
        // AddMarker returns nothing, so the lambda reports the number of markers held. The
        // expected 0 shows that the marker was dropped whole, with the error record as the only
        // sign of it.
        writer->AddMarker(0, 0, text.c_str(), nullptr, nullptr, nullptr);
        return static_cast<int32_t>(Inspect().markerCount());
      },
      0, SANDREL_OP_HEADER_FULL,
      "cannot keep the marker: the room for markers in the header region is "
      "used up (SandrelOptions.markerRoomBytes sets it)");
}

TEST_F(WriterRefusals, CallsOutOfOrderOrWithBadArguments) {
  const auto nothing = [] {};
  // Leaves an open writer with stream 0 declared and nothing written yet.
  const auto withStream = [this] {
    OpenWriter(MakeMainHeader(10, {25, 1}));
    ASSERT_EQ(AddVideoStream(), 0);
  };
  const MainAVIHeader header = MakeMainHeader(10, {25, 1});
  // Path and header are both valid, so the earlier Open is the only reason left for refusing this
  // one.
  Expect(
      "Open twice", withStream,
      [&] { return writer->Open(path.c_str(), &header); }, AVIERR_FILEOPEN,
      SANDREL_OP_BAD_CALL,
      "cannot open the file: the writer was opened before");
  Expect(
      "Open without a header", nothing,
      [&] { return writer->Open(path.c_str(), nullptr); }, AVIERR_FILEOPEN,
      SANDREL_OP_BAD_ARGUMENT, "cannot open the file: a null path or header");
  Expect(
      "Write before Open", nothing, [this] { return WriteFrame(); },
      AVIERR_BADPARAM, SANDREL_OP_BAD_CALL,
      "cannot write the chunk: the writer is not open");
  Expect(
      "Write of null data", withStream,
      [this] { return writer->Write(0, nullptr, 4, kCompressedVideoChunk, 0); },
      AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
      "cannot write the chunk: the data is null");
  // One stream is declared, so 0 is the only valid number and 1 is the first beyond it.
  Expect(
      "Write to stream 1 of one", withStream, [this] { return WriteFrame(1); },
      AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT,
      "cannot write the chunk: no stream has the number 1: AddStream "
      "declares each stream, numbered from 0, before its first Write (1 "
      "declared)");
  // Takes a file through its whole life, one frame and a successful Close, so the calls that
  // follow meet a finished writer and not one that was never opened.
  const auto closed = [&] {
    withStream();
    ASSERT_EQ(WriteFrame(), 0);
    ASSERT_EQ(writer->Close(1, 0), 0);
  };
  Expect(
      "Close before Open", nothing, [this] { return writer->Close(1, 0); },
      AVIERR_BADPARAM, SANDREL_OP_BAD_CALL,
      "cannot finish the file: the writer is not open");
  // A finished writer answers Close, Write and AddStream with the same "not open" as one that was
  // never opened; only the marker case below has a message of its own.
  Expect(
      "Close twice", closed, [this] { return writer->Close(1, 0); },
      AVIERR_BADPARAM, SANDREL_OP_BAD_CALL,
      "cannot finish the file: the writer is not open");
  Expect(
      "Write after Close", closed, [this] { return WriteFrame(); },
      AVIERR_BADPARAM, SANDREL_OP_BAD_CALL,
      "cannot write the chunk: the writer is not open");
  Expect(
      "AddStream after Close", closed, [this] { return AddVideoStream(); },
      AVIERR_BADPARAM, SANDREL_OP_BAD_CALL,
      "cannot add the stream: the writer is not open");
  Expect(
      "a marker after Close", closed,
      [this] {
        // As with the marker that found no room, the count stands in for the missing return value:
        // 0 means the late marker was not kept.
        writer->AddMarker(0, 0, "late", nullptr, nullptr, nullptr);
        return static_cast<int32_t>(Inspect().markerCount());
      },
      0, SANDREL_OP_BAD_CALL, "cannot keep the marker: the writer is closed");
  Expect(
      "Status without a record", withStream,
      [this] { return writer->Status(nullptr); }, AVIERR_BADPARAM,
      SANDREL_OP_BAD_ARGUMENT,
      "cannot report the status: the status record is null");
}

// A chunk whose size its stream's format rules out is refused, as the first
// Write (which then reserves nothing) and on the short path of a segment
// under way; the sizes the format allows pass.
TEST_F(WriterRefusals, ChunksTheirFormatRulesOut) {
  // Returns a function that declares the stream later, because the table of cases is built before
  // the loop creates the writer each case uses. The arguments are captured by value since they are
  // gone by the time it runs; writer is looked up through this at the call.
  const auto video = [this](uint32_t codec, int32_t width, int32_t height) {
    return [this, codec, width, height] {
      const VideoStream stream =
          MakeVideoStream(codec, width, height, 24, {25, 1});
      return writer->AddStream(nullptr, &stream.header, &stream.format,
                               sizeof stream.format);
    };
  };
  // The audio counterpart, deferred in the same way. Channels and bits give the block size: 2
  // channels of 16 bits make blocks of 4 bytes, 2 of 32 bits blocks of 8.
  const auto audio = [this](uint16_t channels, uint16_t bits, uint16_t tag) {
    return [this, channels, bits, tag] {
      const AudioStream stream = MakePcmAudioStream(48000, channels, bits, tag);
      return writer->AddStream(nullptr, &stream.header, &stream.format,
                               sizeof stream.format);
    };
  };
  const std::string frame = "cannot write the chunk: stream 0 is uncompressed "
                            "video of ";
  const std::string blocks = "cannot write the chunk: stream 0 takes whole "
                             "blocks of ";
  // One row is a stream, a chunk size it takes, and the size and code to try. The good size is
  // used before the attempt to get a segment under way, and after a refusal to show that writing
  // can continue.
  struct Case {
    const char *name;
    std::function<int32_t()> addStream;
    uint32_t good; // a size the stream takes
    uint32_t size;
    uint16_t code;
    std::string refusal; // empty: taken
  };
  // Rows of uncompressed video are padded to 4 bytes: 32 pixels of 3 bytes make 96, times 24 rows
  // is 2304. At 5 pixels a row of 15 bytes becomes 16, and a height of -3 still means 3 rows, so
  // the frame has 48 bytes where unpadded rows give 45. YUY2 takes 2 bytes a pixel, 4 * 2 * 2 =
  // 16, while 12 bits a pixel would give 12.
  const Case cases[] = {
      {"7 bytes of a 32x24 BGR frame", video(kBiRgb, 32, 24), 2304, 7,
       kUncompressedVideoChunk,
       frame + "2304 bytes a frame (its BITMAPINFOHEADER), and the chunk has "
               "7"},
      {"half a frame, as 'dc'", video(kBiRgb, 32, 24), 2304, 1152,
       kCompressedVideoChunk,
       frame + "2304 bytes a frame (its BITMAPINFOHEADER), and the chunk has "
               "1152"},
      {"a whole frame", video(kBiRgb, 32, 24), 2304, 2304,
       kUncompressedVideoChunk, ""},
      {"a dropped frame", video(kBiRgb, 32, 24), 2304, 0,
       kUncompressedVideoChunk, ""},
      {"a palette change of any size", video(kBiRgb, 32, 24), 2304, 7,
       kPaletteChangeChunk, ""},
      {"unpadded rows of a top-down frame", video(kBiRgb, 5, -3), 48, 45,
       kUncompressedVideoChunk,
       frame + "48 bytes a frame (its BITMAPINFOHEADER), and the chunk has "
               "45"},
      {"a YUY2 frame of 12-bit samples", video(MakeFourCC("YUY2"), 4, 2), 16,
       12, kUncompressedVideoChunk,
       frame + "16 bytes a frame (its BITMAPINFOHEADER), and the chunk has "
               "12"},
      {"Motion JPEG of any size", video(MakeFourCC("MJPG"), 32, 24), 100, 7,
       kCompressedVideoChunk, ""},
      {"3 bytes of 16-bit stereo", audio(2, 16, kWaveFormatPcm), 4, 3,
       kAudioChunk,
       blocks + "4 bytes (its nBlockAlign), and the chunk has 3: 0 blocks "
                "and 3 bytes"},
      {"float stereo in 12 bytes", audio(2, 32, kWaveFormatIeeeFloat), 8, 12,
       kAudioChunk,
       blocks + "8 bytes (its nBlockAlign), and the chunk has 12: 1 blocks "
                "and 4 bytes"},
      {"whole blocks", audio(2, 16, kWaveFormatPcm), 4, 4000, kAudioChunk, ""},
  };
  // 4000 bytes cover the largest size in the table, so this one buffer serves every case.
  const std::vector<uint8_t> data(4000, 0x11);
  for (const Case &c : cases) {
    // Each row runs twice, on a new writer each time: the chunk is first the very first Write,
    // then one that follows two accepted chunks.
    for (const bool underWay : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (underWay ? ", segment under way"
                                                   : ", first Write"));
      writer = std::make_unique<Sandrel>();
      OpenWriter(MakeMainHeader(10, {25, 1}));
      ASSERT_EQ(c.addStream(), 0);
      if (underWay) {
        // Two chunks settle the short path for the stream.
        for (int i = 0; i < 2; ++i) {
          // A palette change is no frame, so its row warms up with whole frames under the
          // uncompressed code. Every other row warms up with the code it is about to try.
          ASSERT_EQ(writer->Write(0, data.data(), c.good,
                                  kUncompressedVideoChunk == c.code ||
                                          kPaletteChangeChunk == c.code
                                      ? kUncompressedVideoChunk
                                      : c.code,
                                  0),
                    0);
        }
      }
      // Index count and file size are noted before the attempt, so a refusal can be shown to leave
      // both as they were.
      const uint32_t entries = Inspect().indexCount();
      const uint64_t fileSize = File()->Size();
      SandrelClearError();
      const int32_t result = writer->Write(0, data.data(), c.size, c.code, 0);
      // An empty refusal marks a size the stream takes; the checks below are for refused chunks
      // only.
      if (c.refusal.empty()) {
        EXPECT_EQ(result, 0);
        continue;
      }
      EXPECT_EQ(result, AVIERR_BADPARAM);
      EXPECT_EQ(SandrelLastError().operation, SANDREL_OP_BAD_ARGUMENT);
      EXPECT_EQ(std::string(SandrelLastError().message), c.refusal);
      EXPECT_EQ(Inspect().indexCount(), entries);
      EXPECT_EQ(File()->Size(), fileSize) << "nothing of it is written";
      // A refused first Write must leave the header region unreserved, at 0; with a segment under
      // way the reserve was made by the earlier chunks and stays.
      EXPECT_EQ(Inspect().headerReserve() != 0, underWay);
      // The same writer must then take a good chunk, so a refusal does not end the recording.
      EXPECT_EQ(writer->Write(0, data.data(), c.good,
                              c.code == kPaletteChangeChunk
                                  ? kUncompressedVideoChunk
                                  : c.code,
                              0),
                0)
          << "the writer goes on";
    }
  }
}

// A part block taken under another code (the format rules only on "wb")
// leaves its length behind in the short path's count of blocks; the same
// length as "wb" is still refused, on the long path and the short.
TEST_F(WriterRefusals, PartBlockUnderAnotherCodeLeavesNoWayIn) {
  writer = std::make_unique<Sandrel>();
  OpenWriter(MakeMainHeader(10, {25, 1}));
  // 16-bit stereo has blocks of 4 bytes, so 4000 bytes are 1000 whole blocks and 257 bytes are 64
  // blocks and 1 byte.
  const AudioStream stream = MakePcmAudioStream(48000, 2, 16, kWaveFormatPcm);
  ASSERT_EQ(writer->AddStream(nullptr, &stream.header, &stream.format,
                              sizeof stream.format),
            0);
  const std::vector<uint8_t> data(4000, 0x11);
  // Later rounds repeat the sequence after part blocks have already been taken, so the refusal is
  // tried against a growing history and not just once.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(writer->Write(0, data.data(), 4000, kAudioChunk, 0), 0);
    // This must succeed: the block rule does not apply under this code. The next Write differs
    // from it in the code alone.
    ASSERT_EQ(writer->Write(0, data.data(), 257, kCompressedVideoChunk, 0), 0);
    EXPECT_EQ(writer->Write(0, data.data(), 257, kAudioChunk, 0),
              AVIERR_BADPARAM);
  }
}

TEST_F(WriterRefusals, LimitsOfTheFile) {
  // Chunks of a quarter GiB are written from a buffer the file does not
  // keep; seven fill a segment.
  const std::vector<uint8_t> payload(64);
  // The writes below claim 268435456 bytes each from a buffer of 64, so the memory file must be
  // told to drop them before the first one is made.
  memory.DropWritesFrom(payload.data(), payload.size());
  const auto writeUntilRefused = [&] {
    // The bound ends the test even if no limit is ever met: 100 chunks are 25 GiB, far beyond both
    // limits tried here. The 0 returned then fails the comparison in Expect.
    for (int i = 0; i < 100; ++i) {
      const int32_t result = writer->Write(0, payload.data(), 1u << 28,
                                           kCompressedVideoChunk, kKeyFrame);
      if (result != 0) {
        return result;
      }
    }
    // Spelled as int32_t so that both returns of the lambda deduce the same type.
    return int32_t{0};
  };
  // Builds a setup for a volume and a frame count. Both values are captured by copy because the
  // setup runs after this call has returned.
  const auto videoOn = [&](uint64_t largestFile, uint32_t frames) {
    return [&, largestFile, frames] {
      memory.largestFile = largestFile;
      OpenWriter(MakeMainHeader(frames, {25, 1}));
      // Motion JPEG takes chunks of any size. An uncompressed 4x2 stream would refuse a quarter
      // GiB for its size before any limit of the file was reached.
      ASSERT_EQ(AddVideoStream(MakeFourCC("MJPG")), 0);
    };
  };
  // The volume takes 2^40 bytes, so the file size cannot be the reason. With seven chunks to a
  // segment, two segments hold 14, and the fifteenth would need a third.
  Expect("dwTotalFrames 0 allows two segments", videoOn(1ull << 40, 0),
         writeUntilRefused, AVIERR_FILEWRITE, SANDREL_OP_SEGMENT_LIMIT,
         "cannot begin a new segment: the file has all the 2 segments that "
         "its volume and dwTotalFrames (0) allow");
  // Here the frame count leaves segments to spare and the volume is what ends the file. 3221225472
  // bytes are exactly twelve quarter GiB, so with the headers added the twelfth chunk cannot fit.
  Expect("a volume of 3 GiB", videoOn(3ull << 30, 100), writeUntilRefused,
         AVIERR_FILEWRITE, SANDREL_OP_FILE_LIMIT,
         "cannot write the chunk: the file would outgrow the largest file the "
         "volume takes, 3221225472 bytes");
}

} // namespace
} // namespace sandrel::test
