// The input's chapters as markers; see InputChapters.h.
#include "InputChapters.h"

#include <algorithm>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace sandrel::record {

// Turns each chapter into a marker in the input's order, with its start brought to microseconds,
// shifted by origin and held at 0 or later.
std::vector<MarkerLine> InputChapters(const AVFormatContext &input,
                                      int64_t origin) {
  std::vector<MarkerLine> markers;
  for (unsigned i = 0; i < input.nb_chapters; ++i) {
    const AVChapter &chapter = *input.chapters[i];
    MarkerLine marker;
    const AVDictionaryEntry *title =
        av_dict_get(chapter.metadata, "title", nullptr, 0);
    // An empty title counts as none. The number is the chapter's position, so an untitled third
    // chapter is "Chapter 3" even after two titled ones.
    marker.chapter = title != nullptr && title->value[0] != '\0'
                         ? title->value
                         : "Chapter " + std::to_string(i + 1);
    const int64_t start =
        av_rescale_q(chapter.start, chapter.time_base, AV_TIME_BASE_Q);
    const double seconds = origin == AV_NOPTS_VALUE
                               ? 0.0
                               : static_cast<double>(start - origin) / 1e6;
    // A chapter at 4 s with an origin of 5000000 gives -1.0 and lands at 0.
    marker.seconds = std::max(0.0, seconds);
    markers.push_back(marker);
  }
  return markers;
}

} // namespace sandrel::record
