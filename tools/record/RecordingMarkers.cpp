// Markers of a recording: kept in the file being written, the input's
// chapters released as the recording reaches them, and the poll of the
// FIFO, the keys and the progress line; see Recording.h.
#include "Recording.h"

namespace sandrel::record {

void Recording::AddMarker(const MarkerLine &marker, const char *source) {
  const double at = marker.seconds.value_or(now_);
  if (at < fileStart_) {
    reporter_.Warning("a marker at " + ClockText(at) +
                      " lies before the file being written; it is dropped");
    return;
  }
  const auto milliseconds =
      static_cast<int64_t>(std::llround((at - fileStart_) * 1000));
  std::string why;
  if (!file_->AddMarker(milliseconds, marker.chapter, marker.comment,
                        marker.href, marker.target, &why)) {
    // The first refusal of a file is told; the others are counted.
    if (refusedInFile_++ == 0) {
      reporter_.Warning("a marker at " + ClockText(at) + " is not kept: " +
                        why + " (--marker-room gives more room; markers not "
                        "kept are counted at the end)");
    }
    ++markersRefused_;
    return;
  }
  Json event{{"source", source},
             {"file", file_->Path()},
             {"time", milliseconds},
             {"seconds", at}};
  if (!marker.chapter.empty())
    event["chapter"] = marker.chapter;
  if (!marker.comment.empty())
    event["comment"] = marker.comment;
  if (!marker.href.empty())
    event["href"] = marker.href;
  if (!marker.target.empty())
    event["target"] = marker.target;
  reporter_.Event("marker", std::move(event));
}

void Recording::ReleaseChapters() {
  auto due = std::stable_partition(
      chapters_.begin(), chapters_.end(),
      [this](const PendingMarker &m) { return m.seconds > now_; });
  for (auto it = due; it != chapters_.end(); ++it) {
    MarkerLine marker = it->marker;
    marker.seconds = std::max(it->seconds, fileStart_);
    AddMarker(marker, "input");
  }
  chapters_.erase(due, chapters_.end());
}

// Markers from the FIFO and the keys, and the progress line.
void Recording::Poll(bool last) {
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - lastPoll_ < kPollInterval)
    return;
  lastPoll_ = now;
  if (feed_) {
    for (const std::string &line : last ? feed_->Rest() : feed_->Lines()) {
      std::string why;
      if (const std::optional<MarkerLine> marker = ParseMarkerLine(line, &why))
        AddMarker(*marker, "markers-from");
      else if (!why.empty())
        reporter_.Warning(why);
    }
  }
  if (keys_) {
    for (const char key : keys_->Pressed()) {
      if (key == 'q') {
        RequestStop();
      } else if (key == 'm' || key == '\n' || key == '\r' || key == ' ') {
        MarkerLine marker;
        marker.chapter = "Marker " + std::to_string(++keyMarkers_);
        AddMarker(marker, "key");
      }
    }
  }
  reporter_.Update(CurrentProgress());
}


} // namespace sandrel::record
