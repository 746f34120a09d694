// AddStream: numbering, the copies of header and format, and the header
// fields the writer maintains itself.
#include <gtest/gtest.h>

#include "support/WriterFixture.h"

namespace sandrel::test {
namespace {

// Declares streams on a writer that SetUp has already opened and reads the stored result back
// through Inspect(), so that accepted and refused calls can be told apart by what the writer holds
// as well as by their return codes. SetUp runs before each test, so numbering starts again at 0
// every time. The tests pass header values that differ from the expected ones, which shows whether
// a field was copied from the caller, derived from the format or reset. Refused calls are also
// checked for what they leave behind: the caller's number and the stream count.
class Streams : public WriterFixture {
protected:
  void SetUp() override { OpenWriter(); }
  const AVIStreamHeader &Header(int n) { return Inspect().stream(n).header; }
};

TEST_F(Streams, SixteenStreamsAreNumberedInOrderAndASeventeenthIsRefused) {
  for (int32_t expected = 0; expected < 16; ++expected) {
    EXPECT_EQ(AddVideo(), expected);
  }
  const AVIStreamHeader header = VideoHeader();
  // AddStream hands out numbers from 0 up, so -7 can only survive if the refused call never stored
  // one.
  int32_t number = -7;
  EXPECT_EQ(writer->AddStream(&number, &header, nullptr, 0), AVIERR_BADPARAM);
  EXPECT_EQ(number, -7);
  EXPECT_EQ(Inspect().mainHeader().dwStreams, 16u);
  // The valid numbers are 0 to 15, which makes 16 the first one out of range for Write.
  EXPECT_EQ(writer->Write(16, "x", 1, 0x6364, 0), AVIERR_BADPARAM);
}

TEST_F(Streams, NullNumberAndEmptyFormatAreAccepted) {
  AVIStreamHeader header{};
  // With neither a video nor an audio type, the header needs no format, so a null pointer with
  // length 0 passes.
  header.fccType = Fcc("txts");
  EXPECT_EQ(writer->AddStream(nullptr, &header, nullptr, 0), 0);
  EXPECT_EQ(Inspect().mainHeader().dwStreams, 1u);
  EXPECT_EQ(Inspect().stream(0).formatSize, 0u);
}

TEST_F(Streams, FormatAndHeaderAreCopied) {
  AVIStreamHeader header = VideoHeader();
  header.dwLength = 1234;
  header.dwSampleSize = 9;
  header.dwQuality = 77;
  header.rcFrame = {10, 20, 650, 500};
  // One byte longer than a 40-byte BITMAPINFOHEADER, so the copy must follow the given length and
  // not the structure's size. The pattern's first four bytes, 0 1 2 3, read as a non-zero biSize,
  // which a video format needs.
  uint8_t format[41];
  for (size_t i = 0; i < sizeof format; ++i) {
    format[i] = static_cast<uint8_t>(i);
  }
  ASSERT_EQ(writer->AddStream(nullptr, &header, format, sizeof format), 0);
  // Changing the caller's buffer and header after the call exposes a writer that kept pointers:
  // the slot must still hold 0 and 77.
  format[0] = 0xFF;
  header.dwQuality = 1;
  const StreamRecord &slot = Inspect().stream(0);
  ASSERT_EQ(slot.formatSize, 41u);
  EXPECT_EQ(slot.format[0], 0u);
  EXPECT_EQ(slot.format[40], 40u);
  EXPECT_EQ(slot.header.dwQuality, 77u);
  EXPECT_EQ(slot.header.dwLength, 0u) << "the writer counts the length itself";
  EXPECT_EQ(slot.header.dwSampleSize, 0u);
  EXPECT_EQ(slot.header.rcFrame.right, 650);
}

TEST_F(Streams, AudioTakesRateAndSampleSizeFromItsFormat) {
  AVIStreamHeader header = AudioHeader();
  // All three values are wrong on purpose and must be replaced. Two channels of 16 bits make a
  // 4-byte block, which becomes both sample size and scale, and 44100 * 4 gives the rate of
  // 176400.
  header.dwRate = 1;
  header.dwScale = 3;
  header.dwSampleSize = 100;
  const WAVEFORMATEX format = Pcm(44100, 2, 16);
  ASSERT_EQ(writer->AddStream(nullptr, &header, &format, sizeof format), 0);
  EXPECT_EQ(Header(0).dwSampleSize, 4u);
  EXPECT_EQ(Header(0).dwScale, 4u);
  EXPECT_EQ(Header(0).dwRate, 176400u);
  EXPECT_EQ(Inspect().mainHeader().dwWidth, 0u);
}

TEST_F(Streams, OtherStreamsGetDefaultRatesOnlyWhenOneIsMissing) {
  struct Case {
    uint32_t rate, scale, expectedRate, expectedScale;
  };
  // A zero in either field replaces the pair, so 25/0 becomes 15/1 and not 25/1. A complete pair
  // is kept as given: 30000/1001 is neither rounded nor reduced.
  const Case cases[] = {{0, 1, 15, 1},
                        {25, 0, 15, 1},
                        {0, 0, 15, 1},
                        {25, 1, 25, 1},
                        {30000, 1001, 30000, 1001}};
  // Every case adds one stream, so n is both the case index and the stream number.
  int n = 0;
  for (const Case &c : cases) {
    AVIStreamHeader header = VideoHeader(c.rate, c.scale);
    header.dwSampleSize = 3;
    const BITMAPINFOHEADER bitmap = Bitmap(16, 16);
    ASSERT_EQ(writer->AddStream(nullptr, &header, &bitmap, sizeof bitmap), 0);
    EXPECT_EQ(Header(n).dwRate, c.expectedRate) << "case " << n;
    EXPECT_EQ(Header(n).dwScale, c.expectedScale) << "case " << n;
    EXPECT_EQ(Header(n).dwSampleSize, 0u);
    ++n;
  }
}

TEST_F(Streams, VideoFrameSizeOnlyGrows) {
  AddVideo(320, 240);
  AddVideo(640, 200);
  // Width and height grow separately: 320x240 and 640x200 give 640x240, a size that neither stream
  // has.
  EXPECT_EQ(Inspect().mainHeader().dwWidth, 640u);
  EXPECT_EQ(Inspect().mainHeader().dwHeight, 240u);
  // A top-down bitmap's negative height compares as a large unsigned value.
  AddVideo(100, -480);
  EXPECT_EQ(Inspect().mainHeader().dwHeight, static_cast<uint32_t>(-480));
  // Text or other streams leave the frame size alone.
  AVIStreamHeader text{};
  text.fccType = Fcc("txts");
  // The width is the telling field here: 4000 would replace 640, while the height already stands
  // at 4294966816 and could not show a change.
  const BITMAPINFOHEADER big = Bitmap(4000, 4000);
  ASSERT_EQ(writer->AddStream(nullptr, &text, &big, sizeof big), 0);
  EXPECT_EQ(Inspect().mainHeader().dwWidth, 640u);
}

TEST_F(Streams, FormatsThatDescribeNoStreamAreRefused) {
  // A video stream needs a whole BITMAPINFOHEADER, an audio stream a wave
  // format with a byte rate and a block size; otherwise the file would hold
  // a stream no reader can time or decode. Other kinds take any bytes.
  const BITMAPINFOHEADER bitmap = Bitmap(800, 600);
  BITMAPINFOHEADER noSize = bitmap;
  noSize.biSize = 0;
  const WAVEFORMATEX pcm = Pcm(48000, 2, 16);
  WAVEFORMATEX noRate = pcm;
  noRate.nAvgBytesPerSec = 0;
  WAVEFORMATEX noBlock = pcm;
  noBlock.nBlockAlign = 0;
  struct Case {
    const char *what;
    AVIStreamHeader header;
    const void *format;
    int32_t length;
    int32_t expected;
  };
  AVIStreamHeader text{};
  text.fccType = Fcc("txts");
  // The audio lengths bracket the limit: 14 bytes end after nBlockAlign and are refused, 16 also
  // take in wBitsPerSample and pass without cbSize.
  const Case cases[] = {
      {"video, no format", VideoHeader(), nullptr, 0, AVIERR_BADPARAM},
      {"video, 12 bytes", VideoHeader(), &bitmap, 12, AVIERR_BADPARAM},
      {"video, biSize 0", VideoHeader(), &noSize, sizeof noSize,
       AVIERR_BADPARAM},
      {"audio, 14 bytes", AudioHeader(), &pcm, 14, AVIERR_BADPARAM},
      {"audio, no byte rate", AudioHeader(), &noRate, sizeof noRate,
       AVIERR_BADPARAM},
      {"audio, no block size", AudioHeader(), &noBlock, sizeof noBlock,
       AVIERR_BADPARAM},
      {"text, 8 bytes", text, &bitmap, 8, 0},
      {"video, whole header", VideoHeader(), &bitmap, sizeof bitmap, 0},
      {"audio, 16 bytes", AudioHeader(), &pcm, 16, 0},
  };
  // Counts accepted streams and so predicts the next number. Refused cases use none up: the three
  // accepted ones at the end get 0, 1 and 2.
  uint32_t streams = 0;
  for (const Case &c : cases) {
    int32_t number = -1;
    EXPECT_EQ(writer->AddStream(&number, &c.header, c.format, c.length),
              c.expected)
        << c.what;
    if (c.expected == 0) {
      EXPECT_EQ(number, static_cast<int32_t>(streams++)) << c.what;
    } else {
      EXPECT_EQ(number, -1) << c.what << ": no number is handed out";
    }
    EXPECT_EQ(Inspect().mainHeader().dwStreams, streams) << c.what;
  }
  // Stream 2 is the 16-byte audio case: 48000 * 4 bytes per block gives 192000.
  EXPECT_EQ(Header(2).dwRate, 192000u);
  EXPECT_EQ(Header(2).dwSampleSize, 4u);
}

TEST_F(Streams, FailedFormatCopyHandsTheNumberOutAgain) {
  const AVIStreamHeader header = VideoHeader();
  const BITMAPINFOHEADER format = Bitmap(16, 16);
  int32_t number = -1;
  heap.FailAllocation(1);
  EXPECT_EQ(writer->AddStream(&number, &header, &format, sizeof format),
            AVIERR_MEMORY);
  // Unlike a refused parameter, a failed copy has already stored the number. The stream count
  // stays at 0, so the same number is given to the next stream that succeeds.
  EXPECT_EQ(number, 0);
  EXPECT_EQ(Inspect().mainHeader().dwStreams, 0u);
  // Reset so that the 0 checked below must come from the second call.
  number = -1;
  // A negative length is reported as a memory error, not as a bad parameter, and leaves the same
  // state as the failed allocation.
  EXPECT_EQ(writer->AddStream(&number, &header, &format, -1), AVIERR_MEMORY);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(Inspect().mainHeader().dwStreams, 0u);
  EXPECT_EQ(AddVideo(), 0);
}

TEST_F(Streams, NullHeaderOrFormatIsABadParameter) {
  int32_t number = -1;
  const AVIStreamHeader header = VideoHeader();
  EXPECT_EQ(writer->AddStream(&number, nullptr, nullptr, 0), AVIERR_BADPARAM);
  EXPECT_EQ(writer->AddStream(&number, &header, nullptr, 40), AVIERR_BADPARAM);
  // Both calls are turned down before a number is stored.
  EXPECT_EQ(number, -1);
  EXPECT_EQ(Inspect().mainHeader().dwStreams, 0u);
}

TEST_F(Streams, StreamDeclaredAfterTheFirstWriteIsAccepted) {
  AddVideo();
  ASSERT_EQ(writer->Write(0, "abcd", 4, 0x6364, AVIIF_KEYFRAME), 0);
  EXPECT_EQ(AddAudio(), 1);
  // The counter belongs to the stream: the write to stream 0 has set its own, while the late
  // stream still starts at 0.
  EXPECT_EQ(Inspect().stream(1).chunksUntilReserve, 0);
  EXPECT_EQ(Inspect().stream(0).chunksUntilReserve, 1982);
}

} // namespace
} // namespace sandrel::test
