/*
 * Builds a writer's output around an open file and chooses the sink its bytes pass through. The
 * handle's services sink gives way to the file layer's own, if it has one, and a write-behind sink
 * may then wrap whichever was chosen. When Open fails, the handle stays with the caller.
 */
#include "Output.h"

#include <new>

namespace sandrel::writer {

Output::Output(host::Handle file) : services_(file), sink_(&services_) {
  if (output::Sink *own = host::Files().SinkOf(file); own != nullptr) {
    sink_ = own;
  }
}

Output::~Output() = default;

Output *Output::Open(host::Handle file, const SandrelOptions &options) {
  Output *output = new (std::nothrow) Output(file);
  if (output == nullptr) {
    errors::Record(SANDREL_OP_ALLOCATION, 0, "out of memory",
                   "cannot open the file");
    return nullptr;
  }
  if (options.writeBehindBytes != 0) {
    output::WriteBehindSink::Settings settings;
    settings.queueBytes = options.writeBehindBytes;
    output->behind_ = output::WriteBehindSink::Start(*output->sink_, settings);
    if (!output->behind_) {
      delete output;
      errors::Record(SANDREL_OP_ALLOCATION, 0,
                     "its queue's memory or its thread cannot be had",
                     "cannot start writing behind");
      return nullptr;
    }
    output->sink_ = output->behind_.get();
    output->refuseWhenFull_ =
        (options.flags & SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL) != 0;
  }
  return output;
}

bool Output::Close() {
  // The result is taken first because sink_ may point into this object, which must not be used
  // afterwards.
  const bool closed = sink_->Close();
  delete this;
  return closed;
}

} // namespace sandrel::writer
