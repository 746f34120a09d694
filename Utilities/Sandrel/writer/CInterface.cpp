// The C interface (sandrel_c.h): an opaque writer around the class, and
// functions that turn the class's standard allocation failures into a code.
#include "sandrel_c.h"

#include <new>
#include <string>

#include "../platform/ErrorRecord.h"
#include "Internals.h"
#include "Sandrel.h"


// Lets C callers drive a writer through a pointer whose layout they need not know. A caller
// creates the writer, passes it to the calls that set it up, feed it and close it, and finally
// destroys it. Apart from creation and destruction, each function first turns a null writer into
// an error code, then forwards its arguments unchanged to the wrapped object. The marker and close
// calls also catch std::bad_alloc, so that this exception does not cross into C code.
struct SandrelWriter {
  Sandrel writer;

  size_t MarkersHeld() const {
    return sandrel::writer::Internals::MarkersHeld(writer);
  }
};

namespace {

// Fills the error record before returning, so a null writer leaves a reason behind as well as
// AVIERR_BADPARAM.
int32_t NoWriter() {
  sandrel::errors::Record(SANDREL_OP_BAD_ARGUMENT, 0, "the writer is null",
                          "cannot use the writer");
  return AVIERR_BADPARAM;
}

// The attempt goes in as an argument to "%s", so a percent sign in it is not read as a format
// directive.
int32_t OutOfMemory(const char *attempt) {
  sandrel::errors::Record(SANDREL_OP_ALLOCATION, 0, "out of memory", "%s",
                          attempt);
  return AVIERR_MEMORY;
}


} // namespace

SandrelWriter *SandrelWriterCreate(void) {
  // The nothrow form yields null when the block cannot be had, which lets the failure be recorded
  // before null is returned.
  auto *writer = new (std::nothrow) SandrelWriter;
  if (writer == nullptr) {
    OutOfMemory("cannot make a writer");
  }
  return writer;
}

void SandrelWriterDestroy(SandrelWriter *writer) {
  // Deleting null does nothing, so the result of a failed SandrelWriterCreate may be passed here.
  delete writer;
}

int32_t SandrelWriterSetOptions(SandrelWriter *writer,
                                const SandrelOptions *options) {
  if (writer == nullptr) {
    return NoWriter();
  }
  return writer->writer.SetOptions(options);
}

int32_t SandrelWriterOpen(SandrelWriter *writer, const char *path,
                          const MainAVIHeader *header) {
  if (writer == nullptr) {
    return NoWriter();
  }
  return writer->writer.Open(path, header);
}

int32_t SandrelWriterAddStream(SandrelWriter *writer, int32_t *streamNumber,
                               const AVIStreamHeader *header,
                               const void *format, int32_t formatLength) {
  if (writer == nullptr) {
    return NoWriter();
  }
  return writer->writer.AddStream(streamNumber, header, format, formatLength);
}

int32_t SandrelWriterWrite(SandrelWriter *writer, int32_t stream,
                           const void *data, uint32_t size, uint16_t twoCC,
                           uint32_t flags) {
  if (writer == nullptr) {
    return NoWriter();
  }
  // Codes such as SANDREL_ERR_QUEUE_FULL reach the caller unchanged.
  return writer->writer.Write(stream, data, size, twoCC, flags);
}

int32_t SandrelWriterAddMarker(SandrelWriter *writer, int64_t time,
                               int64_t duration, const char *chapter,
                               const char *comment, const char *href,
                               const char *target) {
  if (writer == nullptr) {
    return NoWriter();
  }
  try {
    // AddMarker refuses a marker without a result (a closed writer, no room
    // left in the header region); the error record says why.
    const size_t held = writer->MarkersHeld();
    writer->writer.AddMarker(time, duration, chapter, comment, href, target);
    // The count must be read before the call: going from 2 to 3 gives 0, staying at 2 gives
    // AVIERR_BADPARAM.
    return writer->MarkersHeld() > held ? 0 : AVIERR_BADPARAM;
  } catch (const std::bad_alloc &) {
    return OutOfMemory("cannot keep the marker");
  }
}

int32_t SandrelWriterClose(SandrelWriter *writer, uint32_t frameCount,
                           uint32_t sampleCount) {
  if (writer == nullptr) {
    return NoWriter();
  }
  try {
    return writer->writer.Close(frameCount, sampleCount);
  } catch (const std::bad_alloc &) {
    return OutOfMemory("cannot write the markers");
  }
}

int32_t SandrelWriterStatus(const SandrelWriter *writer,
                            SandrelStatus *status) {
  if (writer == nullptr) {
    return NoWriter();
  }
  return writer->writer.Status(status);
}
