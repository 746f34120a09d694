// The lines appended to a file or written into a FIFO while the recording
// runs (--markers-from), read without waiting: a FIFO may have no writer
// yet, lose it and get another; a file is followed as it grows.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sandrel::record {

class MarkerFeed {
public:
  /// Opens path (a FIFO or a regular file, whose present lines are read
  /// too); null with the reason in why.
  static std::unique_ptr<MarkerFeed> Open(const std::string &path,
                                          std::string *why);
  ~MarkerFeed();
  MarkerFeed(const MarkerFeed &) = delete;
  MarkerFeed &operator=(const MarkerFeed &) = delete;

  /// The whole lines that arrived since the last call (without the line
  /// end); never waits.
  std::vector<std::string> Lines();
  /// A last line without its line end, at the end of the recording.
  std::vector<std::string> Rest();

private:
  explicit MarkerFeed(int fd) : fd_(fd) {}
  int fd_;
  std::string partial_;
};

} // namespace sandrel::record
