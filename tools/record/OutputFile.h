// One AVI file of the recording, written through the library: opened with
// the recording's options, its streams declared, chunks and markers
// handed on, and closed with the lengths the writer counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Sandrel.h>

#include "StreamMapping.h"

namespace sandrel::record {

/// The library's last error on this thread, as a message.
std::string LastErrorMessage();

class OutputFile {
public:
  /// Creates path and declares streams in their order (stream n of the
  /// file is streams[n]). False with the reason in why.
  bool Open(const std::string &path, const MainAVIHeader &main,
            const SandrelOptions &options,
            const std::vector<MappedStream> &streams, std::string *why);

  /// Write's result code; the reason of a failure is LastErrorMessage().
  int32_t Write(int32_t stream, const void *data, uint32_t size,
                uint16_t twoCC, uint32_t flags) {
    return writer_.Write(stream, data, size, twoCC, flags);
  }

  /// Keeps a marker (time in milliseconds); false with the reason in why
  /// when the writer does not keep it (no room left in the header region).
  bool AddMarker(int64_t milliseconds, const std::string &chapter,
                 const std::string &comment, const std::string &href,
                 const std::string &target, std::string *why);

  SandrelStatus Status() const;

  /// Closes the file with the lengths of streams 0 and 1 as the writer
  /// counted them. False with the reason in why: the file is then
  /// unfinished (sandrel repair finishes it).
  bool Finish(std::string *why);

  const std::string &Path() const { return path_; }
  bool IsOpen() const { return open_; }

private:
  Sandrel writer_;
  std::string path_;
  bool open_ = false;
  bool audioFirst_ = false; ///< stream 0 is audio: Close's second count is its length
};

} // namespace sandrel::record
