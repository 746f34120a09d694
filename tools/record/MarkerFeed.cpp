// Reading marker lines without waiting; see MarkerFeed.h.
#include "MarkerFeed.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sandrel::record {

std::unique_ptr<MarkerFeed> MarkerFeed::Open(const std::string &path,
                                             std::string *why) {
  // Non-blocking: opening a FIFO does not wait for its writer, and reading
  // it returns what is there.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode))) {
    ::close(fd);
    *why = "is neither a FIFO nor a regular file";
    return nullptr;
  }
  return std::unique_ptr<MarkerFeed>(new MarkerFeed(fd));
}

MarkerFeed::~MarkerFeed() { ::close(fd_); }

std::vector<std::string> MarkerFeed::Lines() {
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      partial_.append(buffer, static_cast<size_t>(got));
      // A line of more than 64 KiB is no marker line; keep the memory bounded.
      if (partial_.size() > (64u << 10) &&
          partial_.find('\n') == std::string::npos) {
        partial_.clear();
      }
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    break; // nothing more now (EAGAIN), no writer or the file's end (0)
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = partial_.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(partial_.substr(start, end - start));
  }
  partial_.erase(0, start);
  return lines;
}

std::vector<std::string> MarkerFeed::Rest() {
  std::vector<std::string> lines = Lines();
  if (!partial_.empty()) {
    lines.push_back(partial_);
    partial_.clear();
  }
  return lines;
}

} // namespace sandrel::record
