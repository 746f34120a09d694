// Choosing and ordering the streams; see StreamSelection.h.
#include "StreamSelection.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace sandrel::record {
namespace {

// Turns the --map specifiers, or all input streams when there are none, into a list of stream
// numbers, then has MapStream convert each into what the recording writes. A specifier that fails
// ends the selection at once through why, while a stream that cannot be written only goes to the
// skipped callback and the rest carry on. The order is changed at the end only when no --map was
// given.
constexpr size_t kMaxStreams = 16;

std::string Named(const AVStream &stream) {
  const char *type = av_get_media_type_string(stream.codecpar->codec_type);
  return "input stream " + std::to_string(stream.index) + " (" +
         (type != nullptr ? type : "data") + " " +
         avcodec_get_name(stream.codecpar->codec_id) + ")";
}

} // namespace

std::vector<MappedStream>
SelectStreams(AVFormatContext &input, const std::vector<std::string> &maps,
              const std::function<void(const std::string &)> &skipped,
              std::string *why) {
  std::vector<unsigned> chosen;
  if (maps.empty()) {
    for (unsigned i = 0; i < input.nb_streams; ++i)
      chosen.push_back(i);
  } else {
    for (const std::string &map : maps) {
      bool matched = false;
      for (unsigned i = 0; i < input.nb_streams; ++i) {
        const int match =
            avformat_match_stream_specifier(&input, input.streams[i], map.c_str());
        if (match < 0) {
          *why = "--map " + map + ": not a stream specifier";
          return {};
        }
        // Each number enters chosen once, in the input's order within one specifier: with streams
        // video, audio, audio, "a:1" and then "a" choose 2, then 1.
        if (match > 0 &&
            std::find(chosen.begin(), chosen.end(), i) == chosen.end()) {
          chosen.push_back(i);
          matched = true;
        }
      }
      if (!matched) {
        *why = "--map " + map + " matches no stream of the input";
        return {};
      }
    }
  }
  std::vector<MappedStream> streams;
  for (const unsigned i : chosen) {
    const AVStream &stream = *input.streams[i];
    std::string whyNot;
    std::optional<MappedStream> mapped = MapStream(stream, &whyNot);
    if (!mapped) {
      skipped(Named(stream) + " skipped: " + whyNot);
    } else if (streams.size() == kMaxStreams) {
      // The limit is tested after MapStream, so a stream it turns down takes none of the places.
      skipped(Named(stream) + " skipped: an AVI file holds at most 16 streams");
    } else {
      streams.push_back(std::move(*mapped));
    }
  }
  if (maps.empty()) {
    // Audio, video, audio becomes video, audio, audio, the others keeping their order. Without
    // video the rotation starts at end() and moves nothing.
    const auto video = std::find_if(
        streams.begin(), streams.end(), [](const MappedStream &s) {
          return s.kind == MappedStream::Kind::kVideo;
        });
    std::rotate(streams.begin(), video, video == streams.end() ? video : video + 1);
  }
  return streams;
}

} // namespace sandrel::record
