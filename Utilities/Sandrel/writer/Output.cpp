/*
 * Builds the stack of file layers a writer writes through and takes it down again. Open wraps the
 * given file from the inside out, first the write buffer, then the write-behind queue, and keeps
 * the outermost layer; Close closes that layer, then frees the object.
 */
#include "Output.h"

#include <new>

#include "../output/BufferedFile.h"

namespace sandrel::writer {

Output::~Output() = default;

Output *Output::Open(std::unique_ptr<platform::File> file,
                     const SandrelOptions &options, bool buffered) {
  // What failed is recorded first; closing the file must not replace it.
  auto fail = [&file](const char *reason, const char *attempt) -> Output * {
    errors::Record(SANDREL_OP_ALLOCATION, 0, reason, "%s", attempt);
    const SandrelError why = errors::Current();
    // Captured by reference, file is the outermost layer built so far, not necessarily the one
    // passed in.
    if (file) {
      file->Close();
    }
    errors::Restore(why);
    return nullptr;
  };
  std::unique_ptr<Output> output(new (std::nothrow) Output);
  if (!output) {
    return fail("out of memory", "cannot open the file");
  }
  if (buffered) {
    // Behind a write-behind queue, the queue's thread sends the buffer's
    // bytes for their age.
    std::unique_ptr<platform::File> layer(
        new (std::nothrow) output::BufferedFile(
            std::move(file), output::BufferedFile::kBufferBytes,
            output::BufferedFile::kStraightWriteBytes,
            options.writeBehindBytes != 0
                ? output::WriteBehindFile::BufferClock()
                : output::CoarseMonotonicClock()));
    if (!layer) {
      // new failed before the buffer took the file.
      return fail("out of memory", "cannot open the file");
    }
    file = std::move(layer);
  }
  if (options.writeBehindBytes != 0) {
    // Widened before multiplying: 5000 milliseconds give 5,000,000,000 nanoseconds, more than 32
    // bits hold.
    std::unique_ptr<output::WriteBehindFile> behind =
        output::WriteBehindFile::Start(
            file, options.writeBehindBytes,
            uint64_t{options.writeBehindMilliseconds} * 1'000'000);
    if (!behind) {
      return fail("its queue's memory or its thread cannot be had",
                  "cannot start writing behind");
    }
    // A borrowed pointer, taken before the move: file_ will own the queue.
    output->behind_ = behind.get();
    file = std::move(behind);
    output->refuseWhenFull_ =
        (options.flags & SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL) != 0;
  }
  output->file_ = std::move(file);
  return output.release();
}

bool Output::Close() {
  // The result is kept because the object is gone after the delete; its handle must not be used
  // again, even on false.
  const bool closed = file_->Close();
  delete this;
  return closed;
}

} // namespace sandrel::writer
