// The element's type: pad templates, the long description, the request
// pads, the events it takes (caps, TOC), the marker signal, and start and
// stop.
#include "SandrelSink.h"

#include <cstdio>
#include <string>

#include "Markers.h"
#include "SinkPad.h"
#include "SinkProperties.h"
#include "SinkState.h"
#include "StreamFromCaps.h"
#include "Writing.h"

// Connects GstAggregator's callbacks to the code that writes the file. Class setup installs the
// handlers; Start resets what belongs to one run, and Stop finishes the file and drops the writer.
// A requested pad gets its own PadState, where TakeCaps keeps the latest caps until the pad's
// stream is declared and afterwards only lets through caps of the same identity. The handlers here
// read and change the shared SinkState under its lock, because the application may touch it while
// the streaming thread writes.
GST_DEBUG_CATEGORY(sandrel_sink_debug);
#define GST_CAT_DEFAULT sandrel_sink_debug

G_DEFINE_TYPE(SandrelSink, sandrel_sink, GST_TYPE_AGGREGATOR)

namespace {

using sandrel::gst::PadState;
using sandrel::gst::SinkState;

// Must stay a constant with static lifetime: gst_element_class_set_static_metadata keeps the
// pointer and makes no copy.
constexpr const char *kLongDescription =
    "Writes the streams of its pads (video_%u, audio_%u) into one AVI file "
    "through the Sandrel library, in running-time order, growing past 4 GB "
    "as OpenDML. A gap in a video pad's time stamps becomes dropped frames; "
    "TOC entries and the \"marker\" signal become markers. The file is "
    "finished at EOS (or when the element stops). Crash safety: a pipeline "
    "that dies (a crash, SIGKILL, a power cut) leaves an unfinished "
    "recording, which `sandrel repair FILE` finishes; it loses at most its "
    "last second while the disk keeps up with the streams (sync-interval, "
    "500 ms by default, bounds what has not reached the disk; write-behind "
    "bounds what may wait for a slow one). The src pad stays unlinked: the "
    "file is the output.";

// G_DEFINE_TYPE keeps the parent class as an untyped pointer; SinkEvent needs it as an aggregator
// class to reach the handler it overrides.
GstAggregatorClass *ParentClass() {
  return GST_AGGREGATOR_CLASS(sandrel_sink_parent_class);
}

/// The next free number for a pad of the template's kind.
guint FreePadNumber(GstElement *element, const char *prefix) {
  // Counts up from 0 to the first name not in use, so a gap is filled: with video_0 and video_2
  // present the answer is 1.
  for (guint number = 0;; ++number) {
    const std::string name = prefix + std::to_string(number);
    GstPad *existing = gst_element_get_static_pad(element, name.c_str());
    if (existing == nullptr) {
      return number;
    }
    // The lookup returned a reference of its own, which would keep the pad alive if it were not
    // dropped.
    gst_object_unref(existing);
  }
}

// Makes the pad but does not add it to the element: the base class does that with the pad
// returned. Null refuses the request.
GstAggregatorPad *CreateNewPad(GstAggregator *aggregator, GstPadTemplate *templ,
                               const gchar *requested, const GstCaps *caps) {
  (void)caps;
  const bool video =
      g_str_equal(GST_PAD_TEMPLATE_NAME_TEMPLATE(templ), "video_%u");
  const char *prefix = video ? "video_" : "audio_";
  SandrelSink *self = SANDREL_SINK(aggregator);
  {
    std::lock_guard<std::recursive_mutex> guard(self->state->lock);
    // The flag holds until the next Start clears it, so pads can be requested again for another
    // run.
    if (self->state->finished) {
      GST_WARNING_OBJECT(self, "no new pad: the file is finished");
      return nullptr;
    }
  }
  std::string name;
  if (requested != nullptr) {
    guint number = 0;
    // The number is read only to check the name against the template's kind: "audio_3" asked of
    // the video template gives 0 conversions and is refused. The pad then takes the requested name
    // as it is.
    if (std::sscanf(requested, video ? "video_%u" : "audio_%u", &number) != 1) {
      GST_WARNING_OBJECT(self, "no pad named %s", requested);
      return nullptr;
    }
    name = requested;
  } else {
    name = prefix + std::to_string(FreePadNumber(GST_ELEMENT(self), prefix));
  }
  auto *pad = static_cast<SandrelSinkPad *>(g_object_new(
      SANDREL_TYPE_SINK_PAD, "name", name.c_str(), "direction", GST_PAD_SINK,
      "template", templ, nullptr));
  // The pad's init made the state but cannot know the template, so the kind is filled in here,
  // before the pad is handed out.
  pad->state->video = video;
  return GST_AGGREGATOR_PAD(pad);
}

// Accepts or refuses the caps of one pad. Without a declared stream they are just stored,
// replacing earlier ones.
gboolean TakeCaps(SandrelSink *self, SandrelSinkPad *pad, GstCaps *caps) {
  PadState &ps = *pad->state;
  std::lock_guard<std::recursive_mutex> guard(self->state->lock);
  if (ps.stream >= 0) {
    // A declared stream keeps its format: a change the file cannot follow
    // is an error, one it can (a new profile, say) goes on.
    sandrel::gst::StreamSetup changed;
    std::string why;
    // No first buffer is needed here: the identity holds neither parameter sets nor a byte rate. A
    // change from 1280x720 to 1920x1080 alters it and is refused.
    if (!sandrel::gst::StreamFromCaps(caps, nullptr, changed, why) ||
        changed.identity != ps.setup.identity) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr),
                        ("%s: the caps changed to %" GST_PTR_FORMAT
                         "; an AVI stream keeps its format",
                         GST_PAD_NAME(pad), static_cast<void *>(caps)));
      // Nothing more is written: the buffers behind the change do not fit
      // the stream's header. Stopping finishes the file with those before.
      self->state->finished = true;
      return FALSE;
    }
  }
  // Takes a reference on the new caps and drops the one on the old, if there were any; the pad's
  // finalizer drops the last.
  gst_caps_replace(&ps.caps, caps);
  return TRUE;
}

// Looks at caps and TOC events before the base class does, then passes the event on; refused caps
// go no further.
gboolean SinkEvent(GstAggregator *aggregator, GstAggregatorPad *aggregatorPad,
                   GstEvent *event) {
  SandrelSink *self = SANDREL_SINK(aggregator);
  SandrelSinkPad *pad = SANDREL_SINK_PAD(aggregatorPad);
  switch (GST_EVENT_TYPE(event)) {
  case GST_EVENT_CAPS: {
    GstCaps *caps = nullptr;
    gst_event_parse_caps(event, &caps);
    if (!TakeCaps(self, pad, caps)) {
      // The handler owns the event, and the parent, which would have released it, is not called on
      // this path.
      gst_event_unref(event);
      return FALSE;
    }
    break;
  }
  case GST_EVENT_TOC: {
    GstToc *toc = nullptr;
    gboolean updated = FALSE;
    gst_event_parse_toc(event, &toc, &updated);
    sandrel::gst::AddTocMarkers(self, aggregatorPad, toc);
    // Unlike the caps above, which are borrowed from the event, the parsed TOC comes with its own
    // reference.
    gst_toc_unref(toc);
    break;
  }
  default:
    break;
  }
  return ParentClass()->sink_event(aggregator, aggregatorPad, event);
}

// Prepares the element for a new file, also after an earlier run. Settings and pending markers are
// left alone, so markers asked for before the start are not lost.
gboolean Start(GstAggregator *aggregator) {
  SandrelSink *self = SANDREL_SINK(aggregator);
  SinkState &state = *self->state;
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  state.writer.reset();
  state.open = false;
  state.finished = false;
  state.origin = GST_CLOCK_TIME_NONE;
  state.lastRunningTime = 0;
  state.markersKept = 0;
  state.tocEntriesSeen.clear();
  // The object lock guards the pad list against pads being added or released during the walk; it
  // is taken inside the state lock.
  GST_OBJECT_LOCK(self);
  for (GList *item = GST_ELEMENT(self)->sinkpads; item != nullptr;
       item = item->next) {
    PadState &ps = *SANDREL_SINK_PAD(item->data)->state;
    // Pads outlive a run, but their stream numbers and slot counts belong to the previous file.
    ps.stream = -1;
    ps.slots = 0;
    ps.started = false;
  }
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

gboolean Stop(GstAggregator *aggregator) {
  // A pipeline stopped before EOS still gets a finished file.
  SandrelSink *self = SANDREL_SINK(aggregator);
  // Has to come before the writer is reset, since the file is finished through it. The result is
  // returned, so a failure reaches the base class.
  const bool finished = sandrel::gst::FinishFile(self);
  std::lock_guard<std::recursive_mutex> guard(self->state->lock);
  self->state->writer.reset();
  // Markers still waiting would otherwise turn up in the next run's file.
  self->state->pendingMarkers.clear();
  return finished;
}

// Replaces the base class's negotiation of output caps, for which the unlinked src pad has no
// peer.
gboolean Negotiate(GstAggregator *aggregator) {
  (void)aggregator;
  return TRUE; // nothing goes out of the src pad
}

// The signal has no length argument, so the duration is 0. A time of -1 arrives as the largest
// 64-bit value, which is GST_CLOCK_TIME_NONE.
gboolean OnMarker(SandrelSink *self, guint64 time, const gchar *title,
                  gpointer) {
  return sandrel::gst::AddMarkerAt(self, time, 0, title);
}

void Finalize(GObject *object) {
  SandrelSink *self = SANDREL_SINK(object);
  // The state is a C++ object outside GObject's memory, so it needs its own delete; this also
  // destroys a writer still held. The parent's finalize comes last.
  delete self->state;
  self->state = nullptr;
  G_OBJECT_CLASS(sandrel_sink_parent_class)->finalize(object);
}

} // namespace

static void sandrel_sink_class_init(SandrelSinkClass *klass) {
  // Must run before the first log call; SinkProperties.cpp logs to this category too.
  GST_DEBUG_CATEGORY_INIT(sandrel_sink_debug, "sandrelsink", 0,
                          "Sandrel AVI sink");
  GObjectClass *object = G_OBJECT_CLASS(klass);
  object->set_property = sandrel::gst::SetProperty;
  object->get_property = sandrel::gst::GetProperty;
  object->finalize = Finalize;
  // The two accessors are set first because GObject rejects a readable or writable property on a
  // class that lacks the matching one.
  sandrel::gst::InstallProperties(object);

  GstElementClass *element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      element, "Sandrel AVI sink", "Sink/File/Muxer",
      kLongDescription, "Sandrel developers");
  gst_element_class_add_pad_template(
      element, gst_pad_template_new_with_gtype(
                   "video_%u", GST_PAD_SINK, GST_PAD_REQUEST,
                   gst_caps_from_string(sandrel::gst::kVideoCaps),
                   SANDREL_TYPE_SINK_PAD));
  gst_element_class_add_pad_template(
      element, gst_pad_template_new_with_gtype(
                   "audio_%u", GST_PAD_SINK, GST_PAD_REQUEST,
                   gst_caps_from_string(sandrel::gst::kAudioCaps),
                   SANDREL_TYPE_SINK_PAD));
  // GstAggregator needs a src pad; it stays unlinked.
  gst_element_class_add_pad_template(
      element, gst_pad_template_new_with_gtype(
                   "src", GST_PAD_SRC, GST_PAD_ALWAYS,
                   gst_caps_from_string("video/x-msvideo"),
                   GST_TYPE_AGGREGATOR_PAD));

  GstAggregatorClass *aggregator = GST_AGGREGATOR_CLASS(klass);
  aggregator->aggregate = sandrel::gst::Aggregate;
  aggregator->get_next_time = sandrel::gst::NextTime;
  aggregator->create_new_pad = CreateNewPad;
  aggregator->sink_event = SinkEvent;
  aggregator->start = Start;
  aggregator->stop = Stop;
  aggregator->negotiate = Negotiate;

  // marker(time, title): a chapter marker at the running time (-1: at the
  // last buffer written); true when the file keeps it.
  g_signal_new_class_handler("marker", G_TYPE_FROM_CLASS(klass),
                             static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST |
                                                       G_SIGNAL_ACTION),
                             G_CALLBACK(OnMarker), nullptr, nullptr, nullptr,
                             G_TYPE_BOOLEAN, 2, G_TYPE_UINT64, G_TYPE_STRING);
}

static void sandrel_sink_init(SandrelSink *self) {
  // Made at instance creation, because properties can be set before the element starts.
  self->state = new SinkState();
  // A sink for the pipeline: its EOS message ends the pipeline's run.
  GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SINK);
}
