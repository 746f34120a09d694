// Runs the recorder program as a child process, with extra environment
// variables (the fault shim's), and reads back what its calls reported.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness/RecordingCheck.h"

namespace sandrel::test {

struct ChildRecording {
  bool exited = false; ///< the child ended by itself (not by a signal)
  int exitStatus = -1; ///< its status when it did
  int signal = 0;      ///< the signal that ended it otherwise
  bool closed = false; ///< the report holds Close's result
  int32_t closeResult = -1;
  uint32_t writesDone = 0;       ///< Write calls that returned 0
  uint32_t writesFailed = 0;     ///< Write calls that returned an error
  std::vector<int32_t> failures; ///< their results, in order
  /// What the file must hold when Close returned 0.
  fuzz::ExpectedRecording expected;
};

/// Runs the recorder on output with the arguments after it and the given
/// environment variables added to the test's own.
ChildRecording RunRecorder(const std::filesystem::path &output,
                           const std::vector<std::string> &arguments,
                           const std::map<std::string, std::string> &env);

/// What the file at output, after a Close that returned 0, holds other than
/// the child's calls reported: one line each, empty when nothing.
std::string Violations(const std::filesystem::path &output,
                       const ChildRecording &child);

} // namespace sandrel::test
