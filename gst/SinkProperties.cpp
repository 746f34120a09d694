// Properties. The settings take effect when the file is opened (with the
// first buffer); bytes-left, queue-level and markers-kept are read from the
// writer at the moment they are asked for.
#include "SinkProperties.h"

#include <gst/gst.h>

#include "SandrelSink.h"
#include "SinkState.h"

// Maps the element's GObject properties to fields of SinkState and to the writer's status.
// InstallProperties declares them once for the class; GObject then calls SetProperty and
// GetProperty with the ids given there. Both take the state lock, so the application can ask while
// the streaming thread writes. Settings are refused while the file is open, and the reports have
// no setter.
GST_DEBUG_CATEGORY_EXTERN(sandrel_sink_debug);
#define GST_CAT_DEFAULT sandrel_sink_debug

namespace sandrel::gst {

namespace {

// Starts at 1 because GObject reserves property id 0.
enum Property : guint {
  kLocation = 1,
  kWriteBehind,
  kSyncInterval,
  kExpectedDuration,
  kBytesLeft,
  kQueueLevel,
  kMarkersKept,
};

// The mutable-ready flag only tells applications when a change makes sense; the refusal itself is
// in SetProperty. The static-strings flag saves copies, so names and texts must be literals.
constexpr GParamFlags kSetting = static_cast<GParamFlags>(
    G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
// Without the writable flag GObject turns down a write before SetProperty is reached.
constexpr GParamFlags kReport =
    static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);

} // namespace

void InstallProperties(GObjectClass *klass) {
  g_object_class_install_property(
      klass, kLocation,
      g_param_spec_string("location", "File location",
                          "The AVI file to write (created or truncated)",
                          nullptr, kSetting));
  // The default here is only what GObject reports, as the property is not set at construction.
  // SinkState starts from the same constant, 16 MiB, which keeps the two in step.
  g_object_class_install_property(
      klass, kWriteBehind,
      g_param_spec_uint64(
          "write-behind", "Write-behind queue",
          "Bytes the writer's own thread may hold on their way to the disk, "
          "so that a slow disk does not stall the pipeline (0: the "
          "streaming thread writes itself)",
          0, G_MAXUINT64, kDefaultWriteBehind, kSetting));
  g_object_class_install_property(
      klass, kSyncInterval,
      g_param_spec_uint(
          "sync-interval", "Sync interval",
          "Milliseconds after which written data is synced to the disk "
          "(0: never sync; a crash then keeps what the system wrote)",
          0, G_MAXUINT, kDefaultSyncInterval, kSetting));
  g_object_class_install_property(
      klass, kExpectedDuration,
      g_param_spec_uint64(
          "expected-duration", "Expected duration",
          "How long the recording is expected to last, in nanoseconds; it "
          "sizes the room kept for markers, one a second, and with the "
          "volume it bounds how many OpenDML segments the file may have "
          "(0: unknown, taken as an hour, whose frames allow more segments "
          "than a volume holds)",
          0, G_MAXUINT64, 0, kSetting));
  g_object_class_install_property(
      klass, kBytesLeft,
      g_param_spec_uint64("bytes-left", "Bytes left",
                          "Bytes the file can still take before its first "
                          "limit (the volume, the segments allowed)",
                          0, G_MAXUINT64, 0, kReport));
  g_object_class_install_property(
      klass, kQueueLevel,
      g_param_spec_uint64("queue-level", "Queue level",
                          "Bytes waiting in the write-behind queue",
                          0, G_MAXUINT64, 0, kReport));
  g_object_class_install_property(
      klass, kMarkersKept,
      g_param_spec_uint("markers-kept", "Markers kept",
                        "Markers the file holds so far", 0, G_MAXUINT, 0,
                        kReport));
}

void SetProperty(GObject *object, guint id, const GValue *value,
                 GParamSpec *spec) {
  SinkState &state = *SANDREL_SINK(object)->state;
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  // A change is dropped with a warning, not kept for the next file: it has to be made again once
  // the file is closed.
  if (state.open) {
    GST_WARNING_OBJECT(object, "%s is not changed while the file is open",
                       g_param_spec_get_name(spec));
    return;
  }
  switch (id) {
  case kLocation: {
    const char *location = g_value_get_string(value);
    // A std::string cannot be built from null, so an unset location is kept as an empty string;
    // GetProperty turns it back into null.
    state.location = location != nullptr ? location : "";
    break;
  }
  case kWriteBehind:
    state.writeBehind = g_value_get_uint64(value);
    break;
  case kSyncInterval:
    state.syncInterval = g_value_get_uint(value);
    break;
  case kExpectedDuration:
    state.expectedDuration = g_value_get_uint64(value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    break;
  }
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *spec) {
  SinkState &state = *SANDREL_SINK(object)->state;
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  // Zeroed first, so bytes-left and queue-level read 0 when there is no writer, as before the file
  // is opened or after Stop.
  SandrelStatus status{};
  // Only these two ids need the writer; the others are answered from SinkState and do not ask it
  // for its status.
  if (state.writer != nullptr &&
      (id == kBytesLeft || id == kQueueLevel)) {
    state.writer->Status(&status);
  }
  switch (id) {
  case kLocation:
    // The value gets its own copy of the text, so it stays valid after the lock is released and
    // the location changes.
    g_value_set_string(value,
                       state.location.empty() ? nullptr : state.location.c_str());
    break;
  case kWriteBehind:
    g_value_set_uint64(value, state.writeBehind);
    break;
  case kSyncInterval:
    g_value_set_uint(value, state.syncInterval);
    break;
  case kExpectedDuration:
    g_value_set_uint64(value, state.expectedDuration);
    break;
  case kBytesLeft:
    g_value_set_uint64(value, status.bytesLeft);
    break;
  case kQueueLevel:
    g_value_set_uint64(value, status.bytesQueued);
    break;
  case kMarkersKept:
    // Counted in SinkState rather than asked of the writer, so it can be read without one; Start
    // sets it back to 0.
    g_value_set_uint(value, state.markersKept);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    break;
  }
}

} // namespace sandrel::gst
