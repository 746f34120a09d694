// What the subcommands share: exit codes, opening a file as an AVI file,
// numbers as text, and the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "avi/AviStructure.h"
#include "avi/ByteSource.h"

namespace sandrel::tool {

/// Exit codes of every subcommand.
enum ExitCode : int {
  kValid = 0,      ///< done; for check: the file is well formed
  kInvalid = 1,    ///< check found problems
  kUnreadable = 2, ///< the file cannot be read or is no AVI file
};

/// Opens path for reading and makes sure it starts as an AVI file (RIFF
/// "AVI ", or "JUNQ" for a file whose writer has not finished it). On
/// failure prints why, prefixed with "sandrel COMMAND: ", and returns null.
std::unique_ptr<avi::FileSource> OpenAvi(const std::string &path,
                                         const std::string &command);

/// "0x1a2b".
std::string Hex(uint64_t value);

/// ticks × scale / rate in seconds, 0 when rate is 0.
double Seconds(uint64_t ticks, uint32_t scale, uint32_t rate);

/// Whether the writer finished the file: the first RIFF is "AVI " and
/// every segment lies inside the file, the last one ending with it.
bool IsFinished(const avi::AviReport &report, uint64_t fileSize);

/// The longest stream's duration in seconds, from the stream headers.
double FileSeconds(const avi::AviReport &report);

/// A ByteSource that passes reads through and, when standard error is a
/// terminal and the run takes a while, keeps a progress line there:
/// bytes reached, percent, speed and time left. Finish() clears it.
class ProgressSource final : public avi::ByteSource {
public:
  explicit ProgressSource(const avi::ByteSource &inner);
  ~ProgressSource() override { Finish(); }
  uint64_t Size() const override { return inner_.Size(); }
  bool Read(uint64_t offset, void *out, size_t length) const override;
  void Finish();

private:
  using Clock = std::chrono::steady_clock;
  const avi::ByteSource &inner_;
  const bool enabled_;
  const Clock::time_point start_;
  mutable Clock::time_point lastShown_;
  mutable uint64_t reached_ = 0;
  mutable bool shown_ = false;
};

} // namespace sandrel::tool
