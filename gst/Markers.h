// Markers from a TOC event (the chapters of a demuxer, or an application's
// GstToc) and from the element's "marker" action signal. Their times are
// running times, stored as milliseconds since the file's start (the unit
// `sandrel markers` reads them in); a marker asked for before the file is
// open waits for it.
#pragma once

#include <gst/gst.h>

#include "SandrelSink.h"

namespace sandrel::gst {

/// Adds a marker at runningTime (GST_CLOCK_TIME_NONE: at the last buffer
/// written) lasting duration (0 or GST_CLOCK_TIME_NONE: none), titled
/// title (UTF-8, may be null). False when the file cannot keep it (a
/// warning message says why) or is finished.
bool AddMarkerAt(SandrelSink *self, GstClockTime runningTime,
                 GstClockTime duration, const char *title);

/// Adds the chapters of a TOC that reached pad, each entry once.
void AddTocMarkers(SandrelSink *self, GstAggregatorPad *pad, GstToc *toc);

/// Adds the markers asked for before the file was open; the state's lock
/// is held and the file is open. Returns how many were refused (each
/// with a warning message).
unsigned AddPendingMarkers(SandrelSink *self);

} // namespace sandrel::gst
