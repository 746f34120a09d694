// Keys pressed on the terminal while recording: Enter, space or m add a
// chapter marker at the current time, q stops the recording. Read from
// the controlling terminal without waiting, with echo and line editing
// off until the recording ends.
#pragma once

#include <memory>
#include <string>

namespace sandrel::record {

class TerminalKeys {
public:
  /// The controlling terminal, or null when there is none.
  static std::unique_ptr<TerminalKeys> Open();
  static bool StdinIsTerminal();
  static bool StderrIsTerminal();
  ~TerminalKeys(); ///< restores the terminal's settings
  TerminalKeys(const TerminalKeys &) = delete;
  TerminalKeys &operator=(const TerminalKeys &) = delete;

  /// The keys pressed since the last call; never waits.
  std::string Pressed();

private:
  TerminalKeys() = default;
  int fd_ = -1;
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

} // namespace sandrel::record
