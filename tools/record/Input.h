// The input: a file, a pipe ("-", standard input) or any URL libavformat
// opens, read packet by packet. A stop request (a signal) ends a read that
// waits for data.
#pragma once

#include <atomic>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVPacket;

namespace sandrel::record {

/// libavformat's words for an error code.
std::string AvError(int code);

class Input {
public:
  /// Opens url ("-" is standard input) with the format named (empty:
  /// probed) and reads its stream parameters. stop, when set, ends any
  /// wait for data. Null with the reason in why on failure.
  static std::unique_ptr<Input> Open(const std::string &url,
                                     const std::string &format,
                                     const std::atomic<bool> *stop,
                                     std::string *why);
  ~Input();
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;

  AVFormatContext &Context() { return *context_; }

  /// The next packet: 0, AVERROR_EOF at the end, AVERROR_EXIT when stopped,
  /// another negative code on a read error.
  int Read(AVPacket *packet);

private:
  Input() = default;
  static int Interrupted(void *stop);
  AVFormatContext *context_ = nullptr;
};

} // namespace sandrel::record
