// Maps the writer's error record to GStreamer's resource errors: a full
// disk is NO_SPACE_LEFT, a file that cannot be created OPEN_WRITE, the rest
// WRITE (a limit of the file, a refused chunk, a failed system call).
#include "WriterErrors.h"

#include <cerrno>
#include <string>

#include "SandrelErrors.h"

namespace sandrel::gst {

namespace {

// The operation number is the index into the table, so the order of the names must follow the
// library's numbering: 3 gives "SEEK", and 18 or more gives "UNKNOWN" instead of reading past the
// end.
const char *OperationName(uint32_t operation) {
  static const char *const kNames[] = {
      "NONE",          "CREATE",      "WRITE",       "SEEK",
      "CLOSE",         "VOLUME_QUERY", "ALLOCATION", "HEADER_FULL",
      "SEGMENT_LIMIT", "CHUNK_TOO_LARGE", "INDEX_FULL", "BAD_CALL",
      "BAD_ARGUMENT",  "FILE_LIMIT",  "TRUNCATE",    "RESERVE",
      "SYNC",          "QUEUE_FULL"};
  return operation < G_N_ELEMENTS(kNames) ? kNames[operation] : "UNKNOWN";
}

GstResourceError ResourceError(const SandrelError &error) {
  // Tested before the operation, so a create that fails for lack of space reports NO_SPACE_LEFT,
  // not OPEN_WRITE. An exhausted quota (EDQUOT) counts as a full disk.
  if (error.systemError == ENOSPC || error.systemError == EDQUOT) {
    return GST_RESOURCE_ERROR_NO_SPACE_LEFT;
  }
  if (error.operation == SANDREL_OP_CREATE) {
    return GST_RESOURCE_ERROR_OPEN_WRITE;
  }
  return GST_RESOURCE_ERROR_WRITE;
}

} // namespace

// The error record is fetched here, not passed in, so call this straight after the failed writer
// call. The callers in Writing.cpp hold the sink's lock meanwhile.
void PostWriterFailure(GstElement *element, const char *what, int32_t code,
                       bool fatal) {
  const SandrelError error = SandrelLastError();
  const std::string text =
      error.message[0] != '\0' ? std::string(what) + ": " + error.message
                               : std::string(what);
  GError *gerror = g_error_new_literal(GST_RESOURCE_ERROR,
                                       ResourceError(error), text.c_str());
  gchar *debug = g_strdup_printf("%s; operation %s, system error %d (%s)",
                                 SandrelErrorText(code),
                                 OperationName(error.operation),
                                 error.systemError, error.reason);
  // The arguments are name, type, value triples that the compiler does not check: each value must
  // match its GType, and the nullptr ends the list.
  GstStructure *details = gst_structure_new(
      "sandrel-error", "code", G_TYPE_INT, code, "code-text", G_TYPE_STRING,
      SandrelErrorText(code), "operation", G_TYPE_STRING,
      OperationName(error.operation), "system-error", G_TYPE_INT,
      error.systemError, "reason", G_TYPE_STRING, error.reason, "message",
      G_TYPE_STRING, error.message, nullptr);
  // Either constructor copies gerror and debug, which are therefore freed below, but takes over
  // details, which must not be freed here. Posting in turn takes over the message.
  GstMessage *message =
      fatal ? gst_message_new_error_with_details(GST_OBJECT(element), gerror,
                                                 debug, details)
            : gst_message_new_warning_with_details(GST_OBJECT(element), gerror,
                                                   debug, details);
  gst_element_post_message(element, message);
  g_error_free(gerror);
  g_free(debug);
}

} // namespace sandrel::gst
