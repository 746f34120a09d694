// The pad type: an aggregator pad with the state of its stream.
#include "SinkPad.h"

#include "SinkState.h"

// Ties a PadState's lifetime to its pad: init creates it with no stream declared, and finalize
// releases the caps it holds.
G_DEFINE_TYPE(SandrelSinkPad, sandrel_sink_pad, GST_TYPE_AGGREGATOR_PAD)

static void sandrel_sink_pad_finalize(GObject *object) {
  SandrelSinkPad *pad = SANDREL_SINK_PAD(object);
  if (pad->state->caps != nullptr) {
    gst_caps_unref(pad->state->caps);
  }
  // PadState holds its caps as a plain pointer, so deleting it would not release them.
  delete pad->state;
  pad->state = nullptr;
  G_OBJECT_CLASS(sandrel_sink_pad_parent_class)->finalize(object);
}

static void sandrel_sink_pad_class_init(SandrelSinkPadClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = sandrel_sink_pad_finalize;
}

static void sandrel_sink_pad_init(SandrelSinkPad *pad) {
  pad->state = new sandrel::gst::PadState();
}
