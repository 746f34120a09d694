// Reading the input through libavformat; see Input.h.
#include "Input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace sandrel::record {

// Wraps one libavformat context from opening to closing. Open hangs the context on a new Input at
// once, so an early return leaves the cleanup to the destructor. The stop flag is installed before
// the url is opened, so it also covers opening and probing, not just later reads.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// libavformat polls this while it blocks; a nonzero result makes it give up the operation.
int Input::Interrupted(void *stop) {
  return static_cast<const std::atomic<bool> *>(stop)->load() ? 1 : 0;
}

std::unique_ptr<Input> Input::Open(const std::string &url,
                                   const std::string &format,
                                   const std::atomic<bool> *stop,
                                   std::string *why) {
  av_log_set_level(AV_LOG_ERROR);
  std::unique_ptr<Input> input(new Input);
  input->context_ = avformat_alloc_context();
  if (input->context_ == nullptr) {
    *why = "out of memory";
    return nullptr;
  }
  if (stop != nullptr) {
    input->context_->interrupt_callback.callback = &Input::Interrupted;
    // Only the pointer is kept, so the flag must outlive the Input. The cast merely fits the void
    // pointer; Interrupted reads the flag as const.
    input->context_->interrupt_callback.opaque =
        const_cast<std::atomic<bool> *>(stop);
  }
  const AVInputFormat *inputFormat = nullptr;
  if (!format.empty()) {
    inputFormat = av_find_input_format(format.c_str());
    if (inputFormat == nullptr) {
      *why = "libavformat knows no input format '" + format + "'";
      return nullptr;
    }
  }
  const std::string name = url == "-" ? "pipe:0" : url;
  int result =
      avformat_open_input(&input->context_, name.c_str(), inputFormat, nullptr);
  if (result < 0) {
    input->context_ = nullptr; // freed by avformat_open_input
    *why = AvError(result);
    return nullptr;
  }
  // May read packets to learn the codec parameters; libavformat buffers them, and Read still
  // returns them.
  result = avformat_find_stream_info(input->context_, nullptr);
  if (result < 0) {
    *why = "cannot read its streams: " + AvError(result);
    return nullptr;
  }
  return input;
}

Input::~Input() {
  if (context_ != nullptr)
    avformat_close_input(&context_);
}

int Input::Read(AVPacket *packet) { return av_read_frame(context_, packet); }

} // namespace sandrel::record
