// Stop signals; see Signals.h.
#include "Signals.h"

#include <csignal>

namespace sandrel::record {
namespace {

std::atomic<bool> stopRequested{false};
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
  stopSignal = signal;
  stopRequested.store(true);
}

} // namespace

const std::atomic<bool> &InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Past the file size limit a write fails instead; the library stops
  // before it, and the recording finishes the file.
  std::signal(SIGXFSZ, SIG_IGN);
  return stopRequested;
}

int StopSignal() { return stopSignal; }

void RequestStop() { stopRequested.store(true); }

} // namespace sandrel::record
