// Failures of the writer as GStreamer error and warning messages: the text
// is the library's message (SandrelLastError), the debug text the result
// code and the system's reason, and the details structure
// "sandrel-error" carries every field for an application to read.
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace sandrel::gst {

/// Posts the failure of a writer call that returned code, as an error
/// message (fatal: the pipeline stops) or a warning (the recording goes on).
void PostWriterFailure(GstElement *element, const char *what, int32_t code,
                       bool fatal);

} // namespace sandrel::gst
