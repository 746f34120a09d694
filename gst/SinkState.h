// What sandrelsink keeps between buffers: the writer and its settings, and
// for each pad the stream it feeds.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Sandrel.h"
#include "StreamFromCaps.h"

namespace sandrel::gst {

/// Defaults of the properties.
inline constexpr uint64_t kDefaultWriteBehind = 16u << 20; // bytes
inline constexpr uint32_t kDefaultSyncInterval = 500;      // milliseconds

/// A marker asked for before the file was open: its running time.
struct PendingMarker {
  GstClockTime runningTime;
  GstClockTime duration;
  std::string title;
};

struct SinkState {
  // Settings (the properties), read when the file is opened.
  std::string location;
  uint64_t writeBehind = kDefaultWriteBehind;
  uint32_t syncInterval = kDefaultSyncInterval;
  GstClockTime expectedDuration = 0; // 0: unknown

  // Every call on the writer is made under this lock: the streaming thread
  // writes while the application reads the properties or adds markers.
  // Recursive: a message posted under it may reach a synchronous bus
  // handler that reads a property in the same thread.
  std::recursive_mutex lock;
  std::unique_ptr<Sandrel> writer;
  bool open = false;     // Open succeeded, Close not yet called
  bool finished = false; // closed, or failed: nothing more is written
  bool firstStreamVideo = false;
  // The running time that is time 0 of the file; valid once open.
  GstClockTime origin = GST_CLOCK_TIME_NONE;
  // The running time of the last buffer written (a marker's default time).
  GstClockTime lastRunningTime = 0;
  std::vector<PendingMarker> pendingMarkers;
  uint32_t markersKept = 0;
  // The TOC entries already turned into markers (a demuxer sends its TOC
  // on every pad).
  std::set<std::string> tocEntriesSeen;
  // Scratch room for raw video rows turned bottom-up.
  std::vector<uint8_t> rows;
};

struct PadState {
  bool video = false;
  // The caps in stream order (the caps event that reached the pad's head).
  GstCaps *caps = nullptr;
  // The stream the pad feeds, -1 until declared.
  int32_t stream = -1;
  StreamSetup setup;
  // Video: the frame slots written so far, dropped frames included; the
  // signed running time of the pad's first frame and the slot it took.
  uint64_t slots = 0;
  bool started = false;
  int64_t startTime = 0;
  uint64_t firstSlot = 0;
};

} // namespace sandrel::gst
