// The aggregation step of sandrelsink: of the buffers at the pads' heads,
// the one of the earliest running time goes to the file next. The first
// step opens the file and declares a stream for every pad; EOS on every
// pad finishes it.
#pragma once

#include "SandrelSink.h"

namespace sandrel::gst {

/// GstAggregator's aggregate: writes one buffer, or finishes the file when
/// every pad is at EOS (then GST_FLOW_EOS).
GstFlowReturn Aggregate(GstAggregator *aggregator, gboolean timeout);

/// GstAggregator's get_next_time, which counts in a live pipeline only:
/// the earliest running time at the pads' heads. Once the clock passes it
/// (and the latency), the buffers there are written without waiting for a
/// pad that has none, so a live source that stalls stalls no other.
GstClockTime NextTime(GstAggregator *aggregator);

/// Closes the file when it is open: at EOS, when the element stops before
/// EOS, and after a failure (a file that met a limit is finished with what
/// it holds). False after posting the writer's error.
bool FinishFile(SandrelSink *self);

/// The running time of a buffer at the pad (its DTS, or else its PTS;
/// times before the segment count as its start); GST_CLOCK_TIME_NONE for a
/// buffer without time stamps.
GstClockTime BufferRunningTime(GstAggregatorPad *pad, GstBuffer *buffer);

} // namespace sandrel::gst
