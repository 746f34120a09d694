// Measuring the byte rate of compressed audio; see ByteRates.h.
#include "ByteRates.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "Input.h"

namespace sandrel::record {
namespace {

// Packets are pulled from the input one at a time, tallied per output stream as bytes and seconds,
// and queued in readAhead whether or not they count towards a rate. Reading stops at enough
// seconds, at the limit on held bytes or at a failed read. Each stream that needs a rate then gets
// its measured average or a fixed fallback through SetByteRate.
constexpr double kMeasuredSeconds = 2.0;
constexpr uint64_t kMostHeld = 64u << 20;

} // namespace

int MeasureByteRates(Input &input, std::vector<MappedStream> &streams,
                     const std::vector<int> &outputOf,
                     std::deque<AVPacket *> &readAhead,
                     const std::function<void(const std::string &)> &warn) {
  struct Measure {
    uint64_t bytes = 0;
    double seconds = 0;
  };
  std::vector<Measure> measured(streams.size());
  const auto done = [&] {
    for (size_t n = 0; n < streams.size(); ++n) {
      if (streams[n].needsByteRate && measured[n].seconds < kMeasuredSeconds)
        return false;
    }
    return true;
  };
  // Counts the packets of every stream, unmapped ones too, since all of them stay in memory.
  uint64_t held = 0;
  int result = 0;
  while (!done() && held < kMostHeld) {
    AVPacket *packet = av_packet_alloc();
    if (packet == nullptr)
      break;
    result = input.Read(packet);
    if (result < 0) {
      av_packet_free(&packet);
      break;
    }
    held += static_cast<uint64_t>(packet->size);
    const int output = outputOf[static_cast<size_t>(packet->stream_index)];
    if (output >= 0 && streams[static_cast<size_t>(output)].needsByteRate) {
      const AVStream &stream = *input.Context().streams[packet->stream_index];
      measured[static_cast<size_t>(output)].bytes +=
          static_cast<uint64_t>(packet->size);
      // Durations are in ticks of the stream's time base: 1024 ticks of 1/48000 s add about 0.0213
      // s, so 94 such packets pass two seconds.
      measured[static_cast<size_t>(output)].seconds +=
          static_cast<double>(packet->duration) * av_q2d(stream.time_base);
    }
    readAhead.push_back(packet);
  }
  for (size_t n = 0; n < streams.size(); ++n) {
    if (!streams[n].needsByteRate)
      continue;
    if (measured[n].seconds > 0.1 && measured[n].bytes > 0) {
      // Adding 0.5 before the cast rounds to nearest: 48001 bytes in 2 s give 24000.5, stored as
      // 24001.
      SetByteRate(streams[n], static_cast<uint32_t>(
                                  static_cast<double>(measured[n].bytes) /
                                      measured[n].seconds +
                                  0.5));
    } else {
      warn("the bit rate of the " + streams[n].description +
           " stream is unknown and could not be measured; it is recorded at "
           "128 kbit/s, and players may time it wrongly");
      SetByteRate(streams[n], 16000);
    }
  }
  return result;
}

} // namespace sandrel::record
