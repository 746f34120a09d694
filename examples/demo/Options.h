// The demo's command line.
#pragma once

#include <cstdint>
#include <string>

#include "SandrelStreams.h"

namespace demo {

struct Options {
  std::string output = "demo.avi";
  double seconds = 10.0;
  int width = 320;
  int height = 240;
  sandrel::FrameRate rate{25, 1};
  uint32_t sampleRate = 48000;
  /// Show the progress line even when standard error is not a terminal.
  bool progress = false;
};

/// 0 to go on, 1 for an error (already reported), 2 when the help was shown.
int ParseArguments(int argc, char **argv, Options &options);

} // namespace demo
