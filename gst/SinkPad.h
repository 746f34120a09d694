// The request pads of sandrelsink: an aggregator pad that carries the
// stream it feeds (SinkState.h).
#pragma once

#include <gst/base/gstaggregator.h>

G_BEGIN_DECLS

#define SANDREL_TYPE_SINK_PAD (sandrel_sink_pad_get_type())
G_DECLARE_FINAL_TYPE(SandrelSinkPad, sandrel_sink_pad, SANDREL, SINK_PAD,
                     GstAggregatorPad)

G_END_DECLS

namespace sandrel::gst {
struct PadState;
} // namespace sandrel::gst

struct _SandrelSinkPad {
  GstAggregatorPad parent;
  sandrel::gst::PadState *state; // owned; made in init, freed in finalize
};
