/* Helpers that fill the AVI records a host hands to the writer, for C (and
 * for C++, whose SandrelStreams.h is built on them): FOURCC and chunk
 * codes, the published constants a host needs, the main header, and stream
 * headers with their format blocks for video, PCM and float audio and
 * compressed audio. Header-only: static inline functions, nothing exported
 * from the library.
 *
 *   const SandrelFrameRate rate = {30000, 1001};            29.97 fps
 *   MainAVIHeader main = SandrelMakeMainHeader(frames, rate, 0);
 *   SandrelVideoStream video =
 *       SandrelMakeVideoStream(SANDREL_BI_RGB, 640, 480, 24, rate);
 *   SandrelAudioStream audio = SandrelMakePcmAudioStream(48000, 2, 16);
 *   SandrelWriterAddStream(w, &v, &video.header, &video.format,
 *                          sizeof video.format);
 *
 * Who fills what: the host fills the records (these helpers do it for the
 * usual cases); the library then sets, in its own copies, the main header's
 * dwStreams, dwWidth, dwHeight, dwSuggestedBufferSize and, at Close,
 * dwMicroSecPerFrame, dwTotalFrames and AVIF_HASINDEX; a stream header's
 * dwLength and dwSuggestedBufferSize, and for audio dwSampleSize, dwRate and
 * dwScale (from the WAVEFORMATEX). SandrelStreams.h says more on each. */
#ifndef SANDREL_STREAMS_H
#define SANDREL_STREAMS_H

#include <stdint.h>
#include <string.h>

#include "SandrelAviRecords.h"

/* The chunk codes of Write (first character in the low byte); the library
 * puts the stream number in front ("00dc", "01wb"). */
#define SANDREL_COMPRESSED_VIDEO_CHUNK 0x6364   /* "dc" */
#define SANDREL_UNCOMPRESSED_VIDEO_CHUNK 0x6264 /* "db" */
#define SANDREL_AUDIO_CHUNK 0x6277              /* "wb" */
#define SANDREL_PALETTE_CHANGE_CHUNK 0x6370     /* "pc" */
#define SANDREL_TEXT_CHUNK 0x7874               /* "tx" */

/* BI_RGB: uncompressed rows (BITMAPINFOHEADER.biCompression). */
#define SANDREL_BI_RGB 0u
/* WAVEFORMATEX.wFormatTag: integer samples, floating-point samples. */
#define SANDREL_WAVE_FORMAT_PCM 0x0001
#define SANDREL_WAVE_FORMAT_IEEE_FLOAT 0x0003
/* AVIF_ISINTERLEAVED (MainAVIHeader.dwFlags): each segment's chunks are
 * grouped in one 'rec ' list. */
#define SANDREL_AVI_INTERLEAVED 0x00000100u
/* AVIIF_KEYFRAME: a chunk that decodes on its own (Write's flags). Every
 * uncompressed frame and every PCM block is one. */
#define SANDREL_KEY_FRAME 0x00000010u

/* A frame rate as the exact fraction rate / scale frames a second: {25, 1},
 * {30000, 1001} (29.97), {24000, 1001} (23.976). */
typedef struct SandrelFrameRate {
  uint32_t rate;
  uint32_t scale;
} SandrelFrameRate;

/* A video stream's header and format block. */
typedef struct SandrelVideoStream {
  AVIStreamHeader header;
  BITMAPINFOHEADER format;
} SandrelVideoStream;

/* An audio stream's header and format block. */
typedef struct SandrelAudioStream {
  AVIStreamHeader header;
  WAVEFORMATEX format;
} SandrelAudioStream;

/* A FOURCC from its four characters: SandrelFourCC("MJPG"). */
static inline uint32_t SandrelFourCC(const char *text) {
  return (uint32_t)(uint8_t)text[0] | (uint32_t)(uint8_t)text[1] << 8 |
         (uint32_t)(uint8_t)text[2] << 16 | (uint32_t)(uint8_t)text[3] << 24;
}

/* A two-character chunk code for Write: SandrelTwoCC("dc"). */
static inline uint16_t SandrelTwoCC(const char *text) {
  return (uint16_t)((uint8_t)text[0] | (uint8_t)text[1] << 8);
}

static inline uint32_t SandrelMagnitude(int32_t value) {
  return value < 0 ? (uint32_t)(-(int64_t)value) : (uint32_t)value;
}

/* Bytes of one uncompressed row: rows are padded to a multiple of four
 * bytes (a 24-bit row of 321 pixels takes 964 bytes, not 963). */
static inline uint32_t SandrelRowBytes(int32_t width, uint16_t bitCount) {
  const uint64_t bits = (uint64_t)SandrelMagnitude(width) * bitCount;
  return (uint32_t)((bits + 31) / 32 * 4);
}

/* The main header for a file of expectedFrames video frames at rate, with
 * flags SANDREL_AVI_INTERLEAVED or 0. dwTotalFrames = expectedFrames is read
 * by Open and decides how many OpenDML segments of up to 2 GB the file may
 * have: for a recording of unknown length pass a generous estimate, not 0
 * (0 stops the file at about 4.29 GB); Close writes the true count. */
static inline MainAVIHeader SandrelMakeMainHeader(uint32_t expectedFrames,
                                                  SandrelFrameRate rate,
                                                  uint32_t flags) {
  MainAVIHeader header;
  memset(&header, 0, sizeof header);
  if (rate.rate != 0) {
    header.dwMicroSecPerFrame =
        (uint32_t)(((uint64_t)rate.scale * 1000000 + rate.rate / 2) /
                   rate.rate);
  }
  header.dwFlags = flags;
  header.dwTotalFrames = expectedFrames;
  return header;
}

/* A video stream of width x height pixels at rate; codec is the FOURCC of
 * the compression (SandrelFourCC("MJPG"), "H264", ...) or SANDREL_BI_RGB for
 * uncompressed rows of bitCount bits a pixel (24: B, G, R bytes). A positive
 * height means bottom-up rows, as BITMAPINFOHEADER defines them; each
 * uncompressed row is padded to four bytes, and biSizeImage is the size of
 * every uncompressed frame's chunk. */
static inline SandrelVideoStream
SandrelMakeVideoStream(uint32_t codec, int32_t width, int32_t height,
                       uint16_t bitCount, SandrelFrameRate rate) {
  SandrelVideoStream stream;
  const uint32_t rows = SandrelMagnitude(height);
  memset(&stream, 0, sizeof stream);
  stream.format.biSize = sizeof(BITMAPINFOHEADER);
  stream.format.biWidth = width;
  stream.format.biHeight = height;
  stream.format.biPlanes = 1;
  stream.format.biBitCount = bitCount;
  stream.format.biCompression = codec;
  if (codec == SANDREL_BI_RGB) {
    stream.format.biSizeImage = SandrelRowBytes(width, bitCount) * rows;
  } else {
    const uint64_t pixels = (uint64_t)SandrelMagnitude(width) * rows;
    stream.format.biSizeImage = (uint32_t)((pixels * bitCount + 7) / 8);
  }
  stream.header.fccType = SandrelFourCC("vids");
  stream.header.fccHandler =
      codec == SANDREL_BI_RGB ? SandrelFourCC("DIB ") : codec;
  stream.header.dwScale = rate.scale;
  stream.header.dwRate = rate.rate;
  stream.header.dwSuggestedBufferSize =
      codec == SANDREL_BI_RGB ? stream.format.biSizeImage : 0;
  stream.header.dwQuality = 0xFFFFFFFFu;
  stream.header.rcFrame.right = width;
  stream.header.rcFrame.bottom = (int32_t)rows;
  return stream;
}

/* A compressed audio stream (MP3: formatTag 0x0055, AC-3: 0x2000, ...) of
 * sampleRate samples a second, with blockAlign and bytesPerSecond as the
 * codec defines them (MP3 and AC-3: block align 1 and the bit rate / 8).
 * The library counts it in blocks of blockAlign bytes (for 1: in bytes).
 * Codec data behind the WAVEFORMATEX (cbSize bytes) is appended by the host
 * to the format block it gives AddStream, with cbSize set. */
static inline SandrelAudioStream SandrelMakeCompressedAudioStream(
    uint16_t formatTag, uint32_t sampleRate, uint16_t channels,
    uint16_t blockAlign, uint32_t bytesPerSecond, uint16_t bitsPerSample) {
  SandrelAudioStream stream;
  memset(&stream, 0, sizeof stream);
  stream.format.wFormatTag = formatTag;
  stream.format.nChannels = channels;
  stream.format.nSamplesPerSec = sampleRate;
  stream.format.nAvgBytesPerSec = bytesPerSecond;
  stream.format.nBlockAlign = blockAlign;
  stream.format.wBitsPerSample = bitsPerSample;
  stream.header.fccType = SandrelFourCC("auds");
  stream.header.dwScale = blockAlign;
  stream.header.dwRate = bytesPerSecond;
  stream.header.dwSampleSize = blockAlign;
  stream.header.dwQuality = 0xFFFFFFFFu;
  return stream;
}

/* Uncompressed audio of formatTag (SANDREL_WAVE_FORMAT_PCM or _IEEE_FLOAT):
 * sampleRate blocks a second, each one sample of every channel. */
static inline SandrelAudioStream
SandrelMakeSampleAudioStream(uint16_t formatTag, uint32_t sampleRate,
                             uint16_t channels, uint16_t bitsPerSample) {
  const uint16_t blockAlign =
      (uint16_t)(channels * ((bitsPerSample + 7u) / 8u));
  return SandrelMakeCompressedAudioStream(formatTag, sampleRate, channels,
                                          blockAlign, sampleRate * blockAlign,
                                          bitsPerSample);
}

/* A PCM stream: sampleRate blocks a second of channels interleaved
 * little-endian samples of bitsPerSample bits (8-bit samples are unsigned).
 * Close's count for it is the number of blocks: bytes / nBlockAlign. */
static inline SandrelAudioStream
SandrelMakePcmAudioStream(uint32_t sampleRate, uint16_t channels,
                          uint16_t bitsPerSample) {
  return SandrelMakeSampleAudioStream(SANDREL_WAVE_FORMAT_PCM, sampleRate,
                                      channels, bitsPerSample);
}

/* A stream of 32-bit floating-point samples, channels interleaved. */
static inline SandrelAudioStream
SandrelMakeFloatAudioStream(uint32_t sampleRate, uint16_t channels) {
  return SandrelMakeSampleAudioStream(SANDREL_WAVE_FORMAT_IEEE_FLOAT,
                                      sampleRate, channels, 32);
}

#endif
