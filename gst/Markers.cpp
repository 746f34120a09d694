// Markers: each becomes a chapter marker of the file, its title the text.
// GStreamer's strings are UTF-8; the writer reads marker texts in the
// calling thread's locale, so the call runs in the UTF-8 "C" locale for
// its duration (a per-thread switch: the application's locale stays).
#include "Markers.h"

#include <locale.h>

#include <string>
#include <vector>

#include "SandrelErrors.h"
#include "SinkState.h"
#include "WriterErrors.h"

namespace sandrel::gst {

namespace {

/// Runs the writer's AddMarker; true when the file keeps the marker. The
/// state's lock is held and the file is open.
bool AddNow(SinkState &state, GstClockTime runningTime, GstClockTime duration,
            const char *title) {
  const GstClockTime time =
      GST_CLOCK_TIME_IS_VALID(runningTime) ? runningTime : state.lastRunningTime;
  const int64_t milliseconds =
      time > state.origin
          ? static_cast<int64_t>((time - state.origin) / GST_MSECOND)
          : 0;
  const int64_t length = GST_CLOCK_TIME_IS_VALID(duration)
                             ? static_cast<int64_t>(duration / GST_MSECOND)
                             : 0;
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  locale_t previous = utf8 != static_cast<locale_t>(0)
                          ? uselocale(utf8)
                          : static_cast<locale_t>(0);
  SandrelClearError();
  state.writer->AddMarker(milliseconds, length, title, nullptr, nullptr,
                          nullptr);
  const bool kept = SandrelLastError().operation == SANDREL_OP_NONE;
  if (utf8 != static_cast<locale_t>(0)) {
    uselocale(previous);
    freelocale(utf8);
  }
  if (kept) {
    ++state.markersKept;
  }
  return kept;
}

void WarnRefused(SandrelSink *self) {
  PostWriterFailure(GST_ELEMENT(self), "the marker is not kept",
                    AVIERR_BADPARAM, false);
}

/// A TOC entry's time (a stream time) as a running time of the pad's
/// segment; unchanged where the pad has no time segment yet (a demuxer
/// may send its TOC first) or the time lies outside it.
GstClockTime StreamToRunning(GstAggregatorPad *pad, guint64 time) {
  GST_OBJECT_LOCK(pad);
  const GstClockTime running =
      pad->segment.format == GST_FORMAT_TIME
          ? gst_segment_to_running_time(&pad->segment, GST_FORMAT_TIME, time)
          : GST_CLOCK_TIME_NONE;
  GST_OBJECT_UNLOCK(pad);
  return GST_CLOCK_TIME_IS_VALID(running) ? running : time;
}

void CollectChapters(GList *entries, std::vector<GstTocEntry *> &out) {
  for (GList *item = entries; item != nullptr; item = item->next) {
    auto *entry = static_cast<GstTocEntry *>(item->data);
    if (gst_toc_entry_get_entry_type(entry) != GST_TOC_ENTRY_TYPE_EDITION) {
      out.push_back(entry);
    }
    CollectChapters(gst_toc_entry_get_sub_entries(entry), out);
  }
}

} // namespace

bool AddMarkerAt(SandrelSink *self, GstClockTime runningTime,
                 GstClockTime duration, const char *title) {
  SinkState &state = *self->state;
  bool kept = false;
  {
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (state.finished) {
      return false;
    }
    if (!state.open) {
      state.pendingMarkers.push_back(
          {runningTime, duration, title != nullptr ? title : ""});
      return true;
    }
    kept = AddNow(state, runningTime, duration, title);
  }
  if (!kept) {
    WarnRefused(self);
  }
  return kept;
}

unsigned AddPendingMarkers(SandrelSink *self) {
  SinkState &state = *self->state;
  unsigned refused = 0;
  for (const PendingMarker &marker : state.pendingMarkers) {
    // A marker asked for before the first buffer lies at the file's start.
    const GstClockTime time = GST_CLOCK_TIME_IS_VALID(marker.runningTime)
                                  ? marker.runningTime
                                  : state.origin;
    if (!AddNow(state, time, marker.duration, marker.title.c_str())) {
      WarnRefused(self);
      ++refused;
    }
  }
  state.pendingMarkers.clear();
  return refused;
}

void AddTocMarkers(SandrelSink *self, GstAggregatorPad *pad, GstToc *toc) {
  std::vector<GstTocEntry *> chapters;
  CollectChapters(gst_toc_get_entries(toc), chapters);
  for (GstTocEntry *entry : chapters) {
    gint64 start = -1, stop = -1;
    if (!gst_toc_entry_get_start_stop_times(entry, &start, &stop) ||
        start < 0) {
      continue;
    }
    const std::string uid = gst_toc_entry_get_uid(entry) != nullptr
                                ? gst_toc_entry_get_uid(entry)
                                : std::to_string(start);
    {
      std::lock_guard<std::recursive_mutex> guard(self->state->lock);
      if (!self->state->tocEntriesSeen.insert(uid).second) {
        continue;
      }
    }
    gchar *title = nullptr;
    if (GstTagList *tags = gst_toc_entry_get_tags(entry)) {
      gst_tag_list_get_string(tags, GST_TAG_TITLE, &title);
    }
    const GstClockTime at = StreamToRunning(pad, static_cast<guint64>(start));
    const GstClockTime end =
        stop > start ? StreamToRunning(pad, static_cast<guint64>(stop)) : 0;
    const GstClockTime duration = end > at ? end - at : 0;
    AddMarkerAt(self, at, duration, title != nullptr ? title : uid.c_str());
    g_free(title);
  }
}

} // namespace sandrel::gst
