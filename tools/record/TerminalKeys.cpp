// Reading keys from the terminal; see TerminalKeys.h.
#include "TerminalKeys.h"

#include <cerrno>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sandrel::record {

// Opens the controlling terminal, switches it to key-by-key input and drains the waiting bytes on
// request, keeping the settings found at the start for the destructor to put back.
struct TerminalKeys::Saved {
  termios settings;
};

bool TerminalKeys::StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }
bool TerminalKeys::StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

std::unique_ptr<TerminalKeys> TerminalKeys::Open() {
  const int fd = ::open("/dev/tty", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return nullptr;
  std::unique_ptr<TerminalKeys> keys(new TerminalKeys);
  keys->fd_ = fd;
  termios settings{};
  if (tcgetattr(fd, &settings) == 0) {
    keys->saved_ = std::make_unique<Saved>(Saved{settings});
    // Each key as it is pressed, not echoed; signals (Ctrl-C) stay on.
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both at 0 a read returns at once, with 0 bytes when no key is waiting.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &settings);
  }
  return keys;
}

TerminalKeys::~TerminalKeys() {
  // Null when the settings could not be read, in which case none were changed. Restoring needs the
  // descriptor, so it comes before the close.
  if (saved_)
    tcsetattr(fd_, TCSANOW, &saved_->settings);
  ::close(fd_);
}

std::string TerminalKeys::Pressed() {
  std::string keys;
  char buffer[64];
  while (true) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      keys.append(buffer, static_cast<size_t>(got));
      continue;
    }
    // An interrupted read is repeated; no bytes or another error ends the loop with the keys
    // gathered so far.
    if (got < 0 && errno == EINTR)
      continue;
    return keys;
  }
}

} // namespace sandrel::record
