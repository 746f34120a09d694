// The element sandrelsink: an aggregator over request pads video_%u and
// audio_%u that writes their buffers, in running-time order, into one AVI
// file through the Sandrel writer. Its src pad stays unlinked and carries
// nothing: the file is the output.
#pragma once

#include <gst/base/gstaggregator.h>

G_BEGIN_DECLS

#define SANDREL_TYPE_SINK (sandrel_sink_get_type())
G_DECLARE_FINAL_TYPE(SandrelSink, sandrel_sink, SANDREL, SINK, GstAggregator)

G_END_DECLS

namespace sandrel::gst {
struct SinkState;
} // namespace sandrel::gst

struct _SandrelSink {
  GstAggregator parent;
  sandrel::gst::SinkState *state; // owned; made in init, freed in finalize
};
