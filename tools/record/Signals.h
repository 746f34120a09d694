// The signals that end a recording: SIGINT, SIGTERM (and SIGHUP) ask the
// recording to stop, which then finishes its file; SIGPIPE and SIGXFSZ are
// ignored, so that a closed standard output or the file size limit is a
// failed write and not a death.
#pragma once

#include <atomic>

namespace sandrel::record {

/// Installs the handlers (without SA_RESTART, so that a read waiting for
/// input returns) and returns the flag they set.
const std::atomic<bool> &InstallStopSignals();

/// The signal that set the flag (0 for none): for the summary.
int StopSignal();

/// Asks the recording to stop, as a signal does (the 'q' key).
void RequestStop();

} // namespace sandrel::record
