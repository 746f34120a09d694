#include "Output.h"

#include <new>

namespace sandrel::writer {

Output::Output(host::Handle file) : services_(file), sink_(&services_) {
  if (output::Sink *own = host::Files().SinkOf(file); own != nullptr) {
    sink_ = own;
  }
}

Output *Output::Open(host::Handle file) {
  return new (std::nothrow) Output(file);
}

bool Output::Close() {
  const bool closed = sink_->Close();
  delete this;
  return closed;
}

} // namespace sandrel::writer
