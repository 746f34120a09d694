// Helpers that fill the AVI records a host hands to Sandrel: FOURCC and
// chunk codes, the published constants a host needs, and filled stream
// headers with their format blocks for video and audio, and the main
// header. Header-only; nothing here is exported from the library, and the
// names live in namespace sandrel, so they clash with none of the macros of
// <windows.h>, <vfw.h> or SandrelAviRecords.h. The records are filled by
// the C helpers of sandrel_streams.h, so a C host and a C++ host get the
// same bytes; the codes below are constant expressions of their own.
//
// Who fills what: the host fills the records (these helpers do it for the
// usual cases); the library then sets, in its own copies,
//   MainAVIHeader: dwStreams (counted by AddStream), dwWidth and dwHeight
//     (raised to the largest video stream by AddStream),
//     dwSuggestedBufferSize (raised to the largest chunk by Write),
//     dwMicroSecPerFrame, dwTotalFrames and AVIF_HASINDEX in dwFlags (by
//     Close, from stream 0 and Close's counts);
//   AVIStreamHeader: dwLength (counted by Write, then set by Close for
//     streams 0 and 1 from its counts), dwSuggestedBufferSize (raised to
//     the stream's largest chunk by Close); for audio dwSampleSize, dwRate
//     and dwScale (from the WAVEFORMATEX, by AddStream); for any other
//     stream dwSampleSize (0) and, when dwRate or dwScale is 0, both (15/1).
// Everything else goes to the file as the host gave it.
#pragma once

#include <cstdint>

#include "SandrelAviRecords.h"
#include "sandrel_streams.h"

namespace sandrel {

/// A FOURCC from four characters: MakeFourCC('M', 'J', 'P', 'G').
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

/// A FOURCC from a four-character literal: MakeFourCC("MJPG").
constexpr uint32_t MakeFourCC(const char (&text)[5]) {
  return MakeFourCC(text[0], text[1], text[2], text[3]);
}

/// A two-character chunk code for Write, first character in the low byte:
/// MakeTwoCC("dc").
constexpr uint16_t MakeTwoCC(const char (&text)[3]) {
  return static_cast<uint16_t>(static_cast<uint8_t>(text[0]) |
                               static_cast<uint8_t>(text[1]) << 8);
}

// The chunk codes of Write; the library puts the stream number in front
// ("00dc", "01wb").
inline constexpr uint16_t kCompressedVideoChunk = MakeTwoCC("dc");
inline constexpr uint16_t kUncompressedVideoChunk = MakeTwoCC("db");
inline constexpr uint16_t kAudioChunk = MakeTwoCC("wb");
inline constexpr uint16_t kPaletteChangeChunk = MakeTwoCC("pc");
inline constexpr uint16_t kTextChunk = MakeTwoCC("tx");

// Stream kinds (AVIStreamHeader::fccType).
inline constexpr uint32_t kVideoStream = MakeFourCC("vids");
inline constexpr uint32_t kAudioStream = MakeFourCC("auds");
inline constexpr uint32_t kTextStream = MakeFourCC("txts");

/// BI_RGB: uncompressed rows (BITMAPINFOHEADER::biCompression).
inline constexpr uint32_t kBiRgb = 0;
/// WAVE_FORMAT_PCM: integer samples (WAVEFORMATEX::wFormatTag).
inline constexpr uint16_t kWaveFormatPcm = 0x0001;
/// WAVE_FORMAT_IEEE_FLOAT: 32- or 64-bit floating-point samples.
inline constexpr uint16_t kWaveFormatIeeeFloat = 0x0003;
/// AVIF_ISINTERLEAVED (MainAVIHeader::dwFlags): the writer groups each
/// segment's chunks in one 'rec ' list.
inline constexpr uint32_t kAviInterleaved = 0x00000100;
/// AVIIF_KEYFRAME: a chunk that decodes on its own (Write's flags). Every
/// uncompressed frame and every PCM block is one.
inline constexpr uint32_t kKeyFrame = 0x00000010;

/// A frame rate as the exact fraction rate / scale frames a second:
/// {25, 1}, {30000, 1001} (29.97), {24000, 1001} (23.976).
using FrameRate = SandrelFrameRate;

/// Bytes of one uncompressed row: rows are padded to a multiple of four
/// bytes (a 24-bit row of 321 pixels takes 964 bytes, not 963).
constexpr uint32_t RowBytes(int32_t width, uint16_t bitCount) {
  const uint64_t bits =
      static_cast<uint64_t>(width < 0 ? -int64_t{width} : int64_t{width}) *
      bitCount;
  return static_cast<uint32_t>((bits + 31) / 32 * 4);
}

/// The main header for a file of expectedFrames video frames at rate,
/// with the given flags (kAviInterleaved or 0).
///
/// dwTotalFrames = expectedFrames is read by Open: with the volume's
/// largest file it decides how many OpenDML segments of up to 2 GB the
/// file may have (expectedFrames + 2 at most, and never more than the
/// volume allows). For a recording of unknown length pass a generous
/// estimate (frames a second times the longest recording), not 0: 0 allows
/// two segments, about 4.29 GB. Close sets the final dwTotalFrames.
/// dwMicroSecPerFrame is the rate's frame time rounded; Close replaces it
/// with the one of stream 0. dwStreams, dwWidth, dwHeight and
/// dwSuggestedBufferSize start at 0 and are kept by the library;
/// AVIF_HASINDEX is set by Close.
inline MainAVIHeader MakeMainHeader(uint32_t expectedFrames, FrameRate rate,
                                    uint32_t flags = 0) {
  return SandrelMakeMainHeader(expectedFrames, rate, flags);
}

/// A video stream's header and format block.
using VideoStream = SandrelVideoStream;

/// A video stream of width x height pixels at rate, with codec the FOURCC
/// of the compression ("MJPG", "H264", ...) or kBiRgb for uncompressed
/// rows of bitCount bits a pixel (24: B, G, R bytes; 32: B, G, R, unused).
///
/// A positive height means bottom-up rows, as BITMAPINFOHEADER defines
/// them: the first row of an uncompressed frame is the picture's bottom
/// line. Pass a negative height for top-down rows (first row at the top);
/// not every reader accepts that, so a host with top-down pixels (most
/// cameras and image libraries) usually writes its rows in reverse order.
/// Each uncompressed row is padded to a multiple of four bytes (RowBytes);
/// biSizeImage is then the padded row length times the height, the size of
/// every frame's chunk. For a compressed codec biSizeImage is the
/// unpadded picture size, an upper bound readers use for their buffers.
///
/// The header: fccType "vids", fccHandler the codec ("DIB " for
/// uncompressed), dwRate / dwScale the frame rate, dwQuality -1 (the
/// default), rcFrame the picture, dwSuggestedBufferSize biSizeImage for
/// uncompressed frames and 0 for compressed ones (the library raises it to
/// the largest chunk at Close); dwLength is counted by the library.
///
/// A codec that needs setup data passes it after the BITMAPINFOHEADER in
/// the format block given to AddStream, with biSize counting it: H.264 its
/// SPS and PPS (as FFmpeg writes them), without which GStreamer does not
/// decode the stream.
inline VideoStream MakeVideoStream(uint32_t codec, int32_t width,
                                   int32_t height, uint16_t bitCount,
                                   FrameRate rate) {
  return SandrelMakeVideoStream(codec, width, height, bitCount, rate);
}

/// An audio stream's header and format block.
using AudioStream = SandrelAudioStream;

/// A compressed audio stream (MP3: formatTag 0x0055, AC-3: 0x2000, ...)
/// of sampleRate samples a second, with blockAlign and bytesPerSecond as
/// the codec defines them (MP3 and AC-3: block align 1 and the bit rate /
/// 8). The library counts such a stream in blocks of blockAlign bytes (for
/// 1: in bytes): AddStream sets dwSampleSize and dwScale to blockAlign and
/// dwRate to bytesPerSecond, so the stream's length is its byte count, not
/// its frame count, and variable-rate audio is not described correctly.
/// Codec data that follows the WAVEFORMATEX (cbSize bytes) is appended by
/// the host to the format block it gives AddStream, with cbSize set.
inline AudioStream
MakeCompressedAudioStream(uint16_t formatTag, uint32_t sampleRate,
                          uint16_t channels, uint16_t blockAlign,
                          uint32_t bytesPerSecond, uint16_t bitsPerSample = 0) {
  return SandrelMakeCompressedAudioStream(formatTag, sampleRate, channels,
                                          blockAlign, bytesPerSecond,
                                          bitsPerSample);
}

/// A PCM stream: sampleRate frames a second of channels interleaved
/// samples of bitsPerSample bits each (little-endian; 8-bit samples are
/// unsigned), or with formatTag kWaveFormatIeeeFloat 32-bit floats. One
/// block (nBlockAlign) is one sample of every channel; Close's second
/// count is the number of blocks written, bytes / nBlockAlign. More than
/// two channels or more than 16 bits are better described by
/// WAVE_FORMAT_EXTENSIBLE, which the host builds itself.
inline AudioStream MakePcmAudioStream(uint32_t sampleRate, uint16_t channels,
                                      uint16_t bitsPerSample,
                                      uint16_t formatTag = kWaveFormatPcm) {
  return SandrelMakeSampleAudioStream(formatTag, sampleRate, channels,
                                      bitsPerSample);
}

} // namespace sandrel
