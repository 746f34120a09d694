// From an input stream's codec parameters to the AVI stream that carries
// it: the stream header and format block (BITMAPINFOHEADER with the
// codec's setup data, WAVEFORMATEX or WAVEFORMATEXTENSIBLE), filled
// through the library's stream helpers, and what writing its packets
// needs. A stream AVI cannot carry gets the reason instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Sandrel.h>
#include <SandrelStreams.h>

struct AVStream;

namespace sandrel::record {

struct MappedStream {
  enum class Kind { kVideo, kAudio };
  Kind kind = Kind::kVideo;
  int inputIndex = -1;        ///< the stream's index in the input
  AVIStreamHeader header{};   ///< as AddStream takes it
  std::vector<uint8_t> format; ///< the format block, setup data included
  uint16_t twoCC = 0;         ///< the chunk code ("dc", "db", "wb")
  std::string description;    ///< "video h264 1920x1080 25 fps"

  // Video.
  FrameRate rate{};         ///< frames a second, rate / scale
  uint32_t storedRowBytes = 0; ///< uncompressed: a row as the file stores it
  uint32_t packedRowBytes = 0; ///< uncompressed: a row as packets carry it
  uint32_t rows = 0;           ///< uncompressed: rows of a frame

  // Audio.
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0; ///< bytes of one block (the unit of its length)
  bool pcm = false;        ///< uncompressed samples, which can be padded
  uint8_t silence = 0;     ///< the byte value of silence (0x80 for 8 bits)
  /// Compressed audio whose bit rate the input does not give: the
  /// recording measures it from the first packets (SetByteRate).
  bool needsByteRate = false;
};

/// Sets a compressed audio stream's byte rate in its header and format.
void SetByteRate(MappedStream &stream, uint32_t bytesPerSecond);

/// The AVI stream for stream, or empty with the reason in whyNot (for
/// example "AVI has no format tag for opus").
std::optional<MappedStream> MapStream(const AVStream &stream,
                                      std::string *whyNot);

} // namespace sandrel::record
