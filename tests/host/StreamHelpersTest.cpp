// The stream helpers fill the AVI records byte for byte as a host would by
// hand: each case below lists the record's bytes, field by field.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>

#include "SandrelStreams.h"

namespace sandrel::test {
namespace {

// Gives a record's bytes as upper-case hex in memory order, two digits per byte, the form Bytes
// gives the expected text. The tests compare the two strings, so a record of the wrong size fails
// too, its string having another length.
std::string Hex(const void *record, size_t size) {
  std::string text;
  const auto *bytes = static_cast<const uint8_t *>(record);
  for (size_t i = 0; i < size; ++i) {
    char byte[4];
    // Read as uint8_t, 0x80 prints as two digits; a signed char would be sign-extended to
    // FFFFFF80. The width of 2 keeps the leading zero of 0A.
    std::snprintf(byte, sizeof byte, "%02X", bytes[i]);
    text += byte;
  }
  return text;
}

// The expected bytes with the spaces and '|' that group them removed.
std::string Bytes(const char *grouped) {
  std::string text;
  for (const char *c = grouped; *c != '\0'; ++c) {
    // Whatever is not a hex digit is dropped, so the groups may be split anywhere. The casts
    // matter where char is signed, since isxdigit and toupper take no negative value but EOF.
    if (std::isxdigit(static_cast<unsigned char>(*c))) {
      text += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    }
  }
  return text;
}

// Codes and row lengths, checked as the program compiles.
static_assert(MakeFourCC("MJPG") == 0x47504A4Du);
// The first character goes into the lowest byte, so the number stored little-endian reads H264 in
// the file.
static_assert(MakeFourCC('H', '2', '6', '4') == 0x34363248u);
static_assert(kVideoStream == 0x73646976u && kAudioStream == 0x73647561u);
static_assert(kCompressedVideoChunk == 0x6364 &&
              kUncompressedVideoChunk == 0x6264 && kAudioChunk == 0x6277 &&
              kPaletteChangeChunk == 0x6370 && kTextChunk == 0x7874);
// Rows are rounded up to a multiple of four bytes: 321 pixels of 24 bits take 963 bytes and become
// 964, while 320 take 960 and stay. A negative width counts by its size, so -5 at 32 bits gives
// 20.
static_assert(RowBytes(321, 24) == 964 && RowBytes(320, 24) == 960 &&
              RowBytes(3, 8) == 4 && RowBytes(17, 1) == 4 &&
              RowBytes(-5, 32) == 20);
// The same values as the published macros.
static_assert(kAviInterleaved == AVIF_ISINTERLEAVED);
static_assert(kKeyFrame == AVIIF_KEYFRAME);
#if defined(_WIN32)
static_assert(kBiRgb == BI_RGB && kWaveFormatPcm == WAVE_FORMAT_PCM);
#endif
// The C helpers' constants are the same values.
static_assert(SANDREL_COMPRESSED_VIDEO_CHUNK == kCompressedVideoChunk &&
              SANDREL_UNCOMPRESSED_VIDEO_CHUNK == kUncompressedVideoChunk &&
              SANDREL_AUDIO_CHUNK == kAudioChunk &&
              SANDREL_PALETTE_CHANGE_CHUNK == kPaletteChangeChunk &&
              SANDREL_TEXT_CHUNK == kTextChunk);
static_assert(SANDREL_BI_RGB == kBiRgb &&
              SANDREL_WAVE_FORMAT_PCM == kWaveFormatPcm &&
              SANDREL_WAVE_FORMAT_IEEE_FLOAT == kWaveFormatIeeeFloat &&
              SANDREL_AVI_INTERLEAVED == kAviInterleaved &&
              SANDREL_KEY_FRAME == kKeyFrame);

// The C helpers' codes and row lengths (functions, not constant
// expressions) equal the C++ ones.
TEST(StreamHelpers, CCodesEqualTheCppOnes) {
  // The last code has bytes above 7F. Where char is signed they would set the higher bits of the
  // code too, unless each is made unsigned before it is shifted.
  for (const char *code : {"MJPG", "H264", "DIB ", "vids", "\xFF\x80 z"}) {
    const char text[5] = {code[0], code[1], code[2], code[3], '\0'};
    EXPECT_EQ(SandrelFourCC(code), MakeFourCC(text)) << code;
    const char two[3] = {code[0], code[1], '\0'};
    EXPECT_EQ(SandrelTwoCC(code), MakeTwoCC(two)) << code;
  }
  // Agreement is tested here, not listed lengths. The largest width at 32 bits comes to 8589934588
  // bytes, more than 32 bits hold, so both must treat an oversized result alike.
  for (const int32_t width : {0, 1, 3, 17, 320, 321, -5, 0x7FFFFFFF}) {
    for (const uint16_t bits : {1, 4, 8, 16, 24, 32}) {
      EXPECT_EQ(SandrelRowBytes(width, bits), RowBytes(width, bits))
          << width << " x " << bits;
    }
  }
  // The two C makers a C++ host reaches through MakePcmAudioStream's tag.
  const AudioStream floats = SandrelMakeFloatAudioStream(44100, 1);
  // The C maker takes just rate and channels; here the 32 bits and the float tag have to be named.
  // The PCM pair leaves the tag to its default.
  const AudioStream floatsCpp =
      MakePcmAudioStream(44100, 1, 32, kWaveFormatIeeeFloat);
  const AudioStream pcm = SandrelMakePcmAudioStream(48000, 2, 24);
  const AudioStream pcmCpp = MakePcmAudioStream(48000, 2, 24);
  for (const auto &[c, cpp] :
       {std::pair(&floats, &floatsCpp), std::pair(&pcm, &pcmCpp)}) {
    EXPECT_EQ(Hex(&c->header, sizeof c->header),
              Hex(&cpp->header, sizeof cpp->header));
    EXPECT_EQ(Hex(&c->format, sizeof c->format),
              Hex(&cpp->format, sizeof cpp->format));
  }
}

// One call of MakeVideoStream and its result: codec to rate are the arguments in order, header and
// format the expected bytes as grouped hex for Bytes.
struct VideoCase {
  const char *name;
  uint32_t codec;
  int32_t width, height;
  uint16_t bitCount;
  FrameRate rate;
  const char *header; // 64 bytes
  const char *format; // 40 bytes
};

// Numbers are stored low byte first, so 30750000 is 0x7530, or 30000. The first buffer is 964 *
// 240 = 231360 bytes, C0870300. Height -3 stays negative in the format (FDFFFFFF) but counts as 3
// in rcFrame and in the size, 2 * 4 * 3 = 24. For MJPG the suggested buffer is 0, while
// biSizeImage is 640 * 480 * 3 = 921600.
const VideoCase kVideoCases[] = {
    {"24-bit rows of 321 pixels padded to 964 bytes, 29.97 fps",
     kBiRgb,
     321,
     240,
     24,
     {30000, 1001},
     // fccType  fccHandler flags    prio lang initial  scale    rate
     "76696473 44494220 00000000 0000 0000 00000000 E9030000 30750000"
     // start  length   buffer   quality  sampleSize
     "00000000 00000000 C0870300 FFFFFFFF 00000000"
     // rcFrame: left top right bottom
     "00000000 00000000 41010000 F0000000",
     // biSize   width    height   planes bits compr.  sizeImage
     "28000000 41010000 F0000000 0100 1800 00000000 C0870300"
     // xPels  yPels    clrUsed  clrImportant
     "00000000 00000000 00000000 00000000"},
    {"top-down 32-bit rows, 23.976 fps",
     kBiRgb,
     2,
     -3,
     32,
     {24000, 1001},
     "76696473 44494220 00000000 0000 0000 00000000 E9030000 C05D0000"
     "00000000 00000000 18000000 FFFFFFFF 00000000"
     "00000000 00000000 02000000 03000000",
     "28000000 02000000 FDFFFFFF 0100 2000 00000000 18000000"
     "00000000 00000000 00000000 00000000"},
    {"MJPEG 640x480 at 25 fps",
     MakeFourCC("MJPG"),
     640,
     480,
     24,
     {25, 1},
     "76696473 4D4A5047 00000000 0000 0000 00000000 01000000 19000000"
     "00000000 00000000 00000000 FFFFFFFF 00000000"
     "00000000 00000000 80020000 E0010000",
     "28000000 80020000 E0010000 0100 1800 4D4A5047 00100E00"
     "00000000 00000000 00000000 00000000"},
};

TEST(StreamHelpers, VideoStreamsHaveTheHandCheckedBytes) {
  for (const VideoCase &c : kVideoCases) {
    const VideoStream stream =
        MakeVideoStream(c.codec, c.width, c.height, c.bitCount, c.rate);
    EXPECT_EQ(Hex(&stream.header, sizeof stream.header), Bytes(c.header))
        << c.name;
    EXPECT_EQ(Hex(&stream.format, sizeof stream.format), Bytes(c.format))
        << c.name;
  }
}

// Holds a finished stream rather than arguments, since the cases come from two makers with
// different parameters.
struct AudioCase {
  const char *name;
  AudioStream stream;
  const char *header; // 64 bytes
  const char *format; // 18 bytes
};

// For PCM and float, dwScale is the block size and dwRate the bytes per second, so their quotient
// is the sample rate: 192000 / 4 = 48000, or 1728000 / 18 = 96000 for six channels. The MP3 stream
// has a block of 1 and 128000 / 8 = 16000 bytes per second, so its length is counted in bytes.
const AudioCase kAudioCases[] = {
    {"PCM 48 kHz stereo 16-bit", MakePcmAudioStream(48000, 2, 16),
     // fccType  fccHandler flags    prio lang initial  scale    rate
     "61756473 00000000 00000000 0000 0000 00000000 04000000 00EE0200"
     // start  length   buffer   quality  sampleSize rcFrame
     "00000000 00000000 00000000 FFFFFFFF 04000000 "
     "00000000 00000000 00000000 00000000",
     // tag channels rate   bytes/s  align bits cbSize
     "0100 0200 80BB0000 00EE0200 0400 1000 0000"},
    {"PCM 8 kHz mono 8-bit", MakePcmAudioStream(8000, 1, 8),
     "61756473 00000000 00000000 0000 0000 00000000 01000000 401F0000"
     "00000000 00000000 00000000 FFFFFFFF 01000000 "
     "00000000 00000000 00000000 00000000",
     "0100 0100 401F0000 401F0000 0100 0800 0000"},
    {"PCM 96 kHz six channels 24-bit", MakePcmAudioStream(96000, 6, 24),
     "61756473 00000000 00000000 0000 0000 00000000 12000000 005E1A00"
     "00000000 00000000 00000000 FFFFFFFF 12000000 "
     "00000000 00000000 00000000 00000000",
     "0100 0600 00770100 005E1A00 1200 1800 0000"},
    {"IEEE float 44.1 kHz mono",
     MakePcmAudioStream(44100, 1, 32, kWaveFormatIeeeFloat),
     "61756473 00000000 00000000 0000 0000 00000000 04000000 10B10200"
     "00000000 00000000 00000000 FFFFFFFF 04000000 "
     "00000000 00000000 00000000 00000000",
     "0300 0100 44AC0000 10B10200 0400 2000 0000"},
    {"MP3 128 kbit/s 44.1 kHz stereo",
     MakeCompressedAudioStream(0x0055, 44100, 2, 1, 16000),
     "61756473 00000000 00000000 0000 0000 00000000 01000000 803E0000"
     "00000000 00000000 00000000 FFFFFFFF 01000000 "
     "00000000 00000000 00000000 00000000",
     "5500 0200 44AC0000 803E0000 0100 0000 0000"},
};

TEST(StreamHelpers, AudioStreamsHaveTheHandCheckedBytes) {
  for (const AudioCase &c : kAudioCases) {
    EXPECT_EQ(Hex(&c.stream.header, sizeof c.stream.header), Bytes(c.header))
        << c.name;
    // This also requires a struct without padding at its end: a size rounded up from 18 to 20
    // would add four digits and fail.
    EXPECT_EQ(Hex(&c.stream.format, sizeof c.stream.format), Bytes(c.format))
        << c.name;
  }
}

// The rate becomes microseconds per frame: 1000000 * 1001 / 30000 is 33366.67, rounded to 33367
// (57820000), and 25 fps gives 40000. A rate of 0/0 gives 0 instead of a division by zero. Stream
// count, width and height stay 0 because the maker is given none of them.
TEST(StreamHelpers, MainHeaderCarriesTheFrameCountRateAndFlags) {
  const struct {
    MainAVIHeader header;
    const char *bytes; // 56 bytes
  } cases[] = {
      {MakeMainHeader(9000, {30000, 1001}, kAviInterleaved),
       // usPerFrame maxBytes padding flags    frames   initial  streams
       "57820000 00000000 00000000 00010000 28230000 00000000 00000000"
       // buffer width    height   reserved[4]
       "00000000 00000000 00000000 00000000 00000000 00000000 00000000"},
      {MakeMainHeader(0, {25, 1}),
       "409C0000 00000000 00000000 00000000 00000000 00000000 00000000"
       "00000000 00000000 00000000 00000000 00000000 00000000 00000000"},
      {MakeMainHeader(10, {0, 0}),
       "00000000 00000000 00000000 00000000 0A000000 00000000 00000000"
       "00000000 00000000 00000000 00000000 00000000 00000000 00000000"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Hex(&c.header, sizeof c.header), Bytes(c.bytes));
  }
}

} // namespace
} // namespace sandrel::test
