// Opening the file, writing one buffer at a time in running-time order,
// dropped frames for the gaps of a video pad, and Close at the end.
#include "Writing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Markers.h"
#include "RawVideoRows.h"
#include "SandrelStreams.h"
#include "SinkPad.h"
#include "SinkState.h"
#include "WriterErrors.h"

GST_DEBUG_CATEGORY_EXTERN(sandrel_sink_debug);
#define GST_CAT_DEFAULT sandrel_sink_debug

namespace sandrel::gst {

namespace {

/// The sink pads, referenced, video pads first and each kind in the order
/// of its pad numbers: the order of the file's streams (the audio stream
/// second, where Close's second count goes).
std::vector<SandrelSinkPad *> SinkPads(SandrelSink *self) {
  std::vector<SandrelSinkPad *> pads;
  GST_OBJECT_LOCK(self);
  for (GList *item = GST_ELEMENT(self)->sinkpads; item != nullptr;
       item = item->next) {
    pads.push_back(SANDREL_SINK_PAD(gst_object_ref(item->data)));
  }
  GST_OBJECT_UNLOCK(self);
  auto number = [](SandrelSinkPad *pad) {
    const char *name = GST_PAD_NAME(pad);
    const char *digits = std::strchr(name, '_');
    return digits != nullptr ? std::strtoul(digits + 1, nullptr, 10) : 0ul;
  };
  std::stable_sort(pads.begin(), pads.end(),
                   [&](SandrelSinkPad *a, SandrelSinkPad *b) {
                     if (a->state->video != b->state->video) {
                       return a->state->video;
                     }
                     return number(a) < number(b);
                   });
  return pads;
}

void Unref(std::vector<SandrelSinkPad *> &pads) {
  for (SandrelSinkPad *pad : pads) {
    gst_object_unref(pad);
  }
  pads.clear();
}

/// The frames the file is announced with: the expected duration (an hour
/// when unknown) at the first video stream's rate, or 50 chunks a second
/// for audio alone. With the volume it bounds the OpenDML segments the file
/// may have (an hour's frames allow far more than any volume holds) and it
/// sizes the room kept for markers, one a second.
uint32_t ExpectedFrames(GstClockTime duration, const StreamSetup *video) {
  const GstClockTime length =
      duration != 0 && GST_CLOCK_TIME_IS_VALID(duration) ? duration
                                                          : 3600 * GST_SECOND;
  const guint64 frames =
      video != nullptr
          ? gst_util_uint64_scale(length, video->rate,
                                  static_cast<guint64>(video->scale) * GST_SECOND)
          : gst_util_uint64_scale(length, 50, GST_SECOND);
  return static_cast<uint32_t>(std::clamp<guint64>(frames, 1, UINT32_MAX - 1));
}

bool Declare(SandrelSink *self, SandrelSinkPad *pad, GstBuffer *head) {
  SinkState &state = *self->state;
  PadState &ps = *pad->state;
  std::string why;
  if (!StreamFromCaps(ps.caps, head, ps.setup, why)) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr),
                      ("%s: %s", GST_PAD_NAME(pad), why.c_str()));
    return false;
  }
  int32_t number = -1;
  const int32_t result = state.writer->AddStream(
      &number, &ps.setup.header, ps.setup.format.data(),
      static_cast<int32_t>(ps.setup.format.size()));
  if (result != 0) {
    PostWriterFailure(GST_ELEMENT(self), "cannot add the stream", result, true);
    return false;
  }
  ps.stream = number;
  if (number == 0) {
    state.firstStreamVideo = ps.setup.video;
  }
  GST_INFO_OBJECT(pad, "stream %d", number);
  return true;
}

bool OpenFile(SandrelSink *self, const std::vector<SandrelSinkPad *> &pads) {
  SinkState &state = *self->state;
  if (state.location.empty()) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
                      ("No file name specified for writing."), (nullptr));
    return false;
  }
  // The streams' setups come first: the first video stream's rate gives
  // the frames announced.
  std::vector<std::pair<SandrelSinkPad *, GstBuffer *>> heads;
  GstClockTime origin = GST_CLOCK_TIME_NONE;
  for (SandrelSinkPad *pad : pads) {
    GstBuffer *head = gst_aggregator_pad_peek_buffer(GST_AGGREGATOR_PAD(pad));
    if (head == nullptr) {
      continue; // at EOS before any data: no stream
    }
    const GstClockTime time = BufferRunningTime(GST_AGGREGATOR_PAD(pad), head);
    if (GST_CLOCK_TIME_IS_VALID(time) &&
        (!GST_CLOCK_TIME_IS_VALID(origin) || time < origin)) {
      origin = time;
    }
    heads.emplace_back(pad, head);
  }
  std::string why;
  const StreamSetup *firstVideo = nullptr;
  for (auto &[pad, head] : heads) {
    if (!StreamFromCaps(pad->state->caps, head, pad->state->setup, why)) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr),
                        ("%s: %s", GST_PAD_NAME(pad), why.c_str()));
      for (auto &entry : heads) {
        gst_buffer_unref(entry.second);
      }
      return false;
    }
    if (firstVideo == nullptr && pad->state->setup.video) {
      firstVideo = &pad->state->setup;
    }
  }
  const SandrelFrameRate rate = firstVideo != nullptr
                                    ? SandrelFrameRate{firstVideo->rate,
                                                       firstVideo->scale}
                                    : SandrelFrameRate{50, 1};
  const MainAVIHeader main =
      MakeMainHeader(ExpectedFrames(state.expectedDuration, firstVideo), rate);

  bool ok = true;
  {
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    state.writer = std::make_unique<Sandrel>();
    SandrelOptions options{};
    options.structSize = sizeof options;
    options.writeBehindBytes = state.writeBehind;
    options.syncMilliseconds = state.syncInterval;
    int32_t result = state.writer->SetOptions(&options);
    if (result == 0) {
      result = state.writer->Open(state.location.c_str(), &main);
    }
    if (result != 0) {
      PostWriterFailure(GST_ELEMENT(self), "cannot open the file", result,
                        true);
      state.writer.reset();
      state.finished = true;
      ok = false;
    }
    for (auto &[pad, head] : heads) {
      ok = ok && Declare(self, pad, head);
    }
    if (ok) {
      state.open = true;
      state.origin = GST_CLOCK_TIME_IS_VALID(origin) ? origin : 0;
      AddPendingMarkers(self);
    } else {
      state.finished = true;
    }
  }
  for (auto &entry : heads) {
    gst_buffer_unref(entry.second);
  }
  return ok;
}

/// The signed running time of the buffer's DTS (or PTS): a stream whose
/// decoding starts before its first picture (B-frames) has negative ones.
bool SignedRunningTime(GstAggregatorPad *pad, GstBuffer *buffer,
                       int64_t &time) {
  const GstClockTime stamp = GST_BUFFER_DTS_IS_VALID(buffer)
                                 ? GST_BUFFER_DTS(buffer)
                                 : GST_BUFFER_PTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(stamp)) {
    return false;
  }
  guint64 running = 0;
  GST_OBJECT_LOCK(pad);
  const int sign = gst_segment_to_running_time_full(
      &pad->segment, GST_FORMAT_TIME, stamp, &running);
  GST_OBJECT_UNLOCK(pad);
  if (sign == 0) {
    return false;
  }
  time = sign > 0 ? static_cast<int64_t>(running)
                  : -static_cast<int64_t>(running);
  return true;
}

/// The longest gap filled with dropped frames.
constexpr uint64_t kLongestGap = 3600 * GST_SECOND;

/// Frames of rate / scale in a span of time, rounded.
uint64_t FramesIn(uint64_t span, const StreamSetup &setup) {
  return gst_util_uint64_scale_round(
      span, setup.rate, static_cast<guint64>(setup.scale) * GST_SECOND);
}

/// Before a video frame: the slots its time stamp leaves empty become
/// dropped frames (empty chunks), so that later frames keep their times.
/// A pad's first frame takes the slot of its running time in the file; a
/// later one the slot its distance from the first frame gives. The time
/// of a frame counts where it is a decoding time (DTS) or the frame is a
/// key frame: a stream with B-frames and presentation times alone (a
/// demuxed file) reorders the others. Returns 0 or the writer's code.
int32_t FillGap(SinkState &state, SandrelSinkPad *pad, GstBuffer *buffer,
                GstClockTime time) {
  PadState &ps = *pad->state;
  const StreamSetup &setup = ps.setup;
  int64_t stamp = 0;
  if (!SignedRunningTime(GST_AGGREGATOR_PAD(pad), buffer, stamp)) {
    return 0;
  }
  uint64_t slot = 0;
  if (!ps.started) {
    ps.started = true;
    ps.startTime = stamp;
    ps.firstSlot = GST_CLOCK_TIME_IS_VALID(time) && time > state.origin
                       ? FramesIn(time - state.origin, setup)
                       : 0;
    slot = ps.firstSlot;
  } else if (GST_BUFFER_DTS_IS_VALID(buffer) ||
             !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
    if (stamp <= ps.startTime) {
      return 0;
    }
    slot = ps.firstSlot +
           FramesIn(static_cast<uint64_t>(stamp - ps.startTime), setup);
  }
  // A gap of more than an hour is no gap but a jump of the time stamps
  // (a producer's bogus ones): the pad's times count from this frame on.
  if (slot > ps.slots + FramesIn(kLongestGap, setup)) {
    GST_WARNING_OBJECT(pad, "time stamps jump by %" G_GUINT64_FORMAT
                       " frames; taken as no gap", slot - ps.slots);
    ps.startTime = stamp;
    ps.firstSlot = ps.slots;
    return 0;
  }
  static const uint8_t kNothing = 0;
  while (ps.slots < slot) {
    const int32_t result =
        state.writer->Write(ps.stream, &kNothing, 0, setup.twoCC, 0);
    if (result != 0) {
      return result;
    }
    ++ps.slots;
  }
  return 0;
}

GstFlowReturn WriteBuffer(SandrelSink *self, SandrelSinkPad *pad,
                          GstBuffer *buffer) {
  SinkState &state = *self->state;
  PadState &ps = *pad->state;
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  if (state.finished || !state.open) {
    return GST_FLOW_ERROR;
  }
  if (ps.stream < 0 && !Declare(self, pad, buffer)) {
    state.finished = true;
    return GST_FLOW_ERROR;
  }
  const GstClockTime time = BufferRunningTime(GST_AGGREGATOR_PAD(pad), buffer);
  if (GST_CLOCK_TIME_IS_VALID(time)) {
    state.lastRunningTime = std::max(state.lastRunningTime, time);
  }
  if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP) &&
      gst_buffer_get_size(buffer) == 0) {
    return GST_FLOW_OK; // the next frame's time stamp gives the gap
  }
  const StreamSetup &setup = ps.setup;
  if (setup.video) {
    const int32_t result = FillGap(state, pad, buffer, time);
    if (result != 0) {
      PostWriterFailure(GST_ELEMENT(self), "cannot write a dropped frame",
                        result, true);
      state.finished = true;
      return GST_FLOW_ERROR;
    }
  }
  const bool key = setup.everyChunkKey ||
                   !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  const uint32_t flags = key ? kKeyFrame : 0;
  int32_t result = 0;
  if (setup.shape != ChunkShape::AsIs) {
    if (!RawVideoChunk(setup, buffer, state.rows)) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr),
                        ("%s: a buffer too small for its raw video caps",
                         GST_PAD_NAME(pad)));
      state.finished = true;
      return GST_FLOW_ERROR;
    }
    result = state.writer->Write(ps.stream, state.rows.data(),
                                 static_cast<uint32_t>(state.rows.size()),
                                 setup.twoCC, flags);
  } else {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      GST_ELEMENT_ERROR(self, RESOURCE, READ, (nullptr),
                        ("cannot map a buffer"));
      state.finished = true;
      return GST_FLOW_ERROR;
    }
    if (map.size > UINT32_MAX) {
      gst_buffer_unmap(buffer, &map);
      GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr),
                        ("a buffer of 4 GiB or more"));
      state.finished = true;
      return GST_FLOW_ERROR;
    }
    static const uint8_t kNothing = 0;
    result = state.writer->Write(ps.stream, map.size != 0 ? map.data : &kNothing,
                                 static_cast<uint32_t>(map.size), setup.twoCC,
                                 flags);
    gst_buffer_unmap(buffer, &map);
  }
  if (result != 0) {
    PostWriterFailure(GST_ELEMENT(self), "cannot write a buffer", result, true);
    state.finished = true;
    return GST_FLOW_ERROR;
  }
  if (setup.video) {
    ++ps.slots;
  }
  return GST_FLOW_OK;
}

} // namespace

GstClockTime BufferRunningTime(GstAggregatorPad *pad, GstBuffer *buffer) {
  const GstClockTime stamp = GST_BUFFER_DTS_IS_VALID(buffer)
                                 ? GST_BUFFER_DTS(buffer)
                                 : GST_BUFFER_PTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(stamp)) {
    return GST_CLOCK_TIME_NONE;
  }
  guint64 running = 0;
  GST_OBJECT_LOCK(pad);
  const int sign = gst_segment_to_running_time_full(
      &pad->segment, GST_FORMAT_TIME, stamp, &running);
  GST_OBJECT_UNLOCK(pad);
  return sign > 0 ? running : 0;
}

bool FinishFile(SandrelSink *self) {
  SinkState &state = *self->state;
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  if (!state.open) {
    return true;
  }
  // After a failure (a limit, a refused chunk) Close still finishes what
  // the file holds where it can; its own failure then only warns.
  const bool failedBefore = state.finished;
  state.open = false;
  state.finished = true;
  SandrelStatus status{};
  state.writer->Status(&status);
  // Close wants the length of stream 0 and, when that is video, of
  // stream 1; a file of audio alone gives stream 0's as the second count.
  const bool firstIsVideo = state.firstStreamVideo;
  const int32_t result =
      firstIsVideo ? state.writer->Close(status.lengths[0], status.lengths[1])
                   : state.writer->Close(0, status.lengths[0]);
  if (result != 0) {
    PostWriterFailure(GST_ELEMENT(self), "cannot finish the file", result,
                      !failedBefore);
    return failedBefore;
  }
  GST_INFO_OBJECT(self, "finished %s", state.location.c_str());
  return true;
}

GstClockTime NextTime(GstAggregator *aggregator) {
  std::vector<SandrelSinkPad *> pads = SinkPads(SANDREL_SINK(aggregator));
  GstClockTime next = GST_CLOCK_TIME_NONE;
  for (SandrelSinkPad *pad : pads) {
    GstBuffer *head = gst_aggregator_pad_peek_buffer(GST_AGGREGATOR_PAD(pad));
    if (head == nullptr) {
      continue;
    }
    const GstClockTime time = BufferRunningTime(GST_AGGREGATOR_PAD(pad), head);
    gst_buffer_unref(head);
    if (GST_CLOCK_TIME_IS_VALID(time) &&
        (!GST_CLOCK_TIME_IS_VALID(next) || time < next)) {
      next = time;
    }
  }
  Unref(pads);
  return next;
}

GstFlowReturn Aggregate(GstAggregator *aggregator, gboolean timeout) {
  (void)timeout;
  SandrelSink *self = SANDREL_SINK(aggregator);
  std::vector<SandrelSinkPad *> pads = SinkPads(self);
  SandrelSinkPad *best = nullptr;
  GstClockTime bestTime = GST_CLOCK_TIME_NONE;
  bool allEos = true;
  for (SandrelSinkPad *pad : pads) {
    GstBuffer *head = gst_aggregator_pad_peek_buffer(GST_AGGREGATOR_PAD(pad));
    if (head == nullptr) {
      allEos = allEos && gst_aggregator_pad_is_eos(GST_AGGREGATOR_PAD(pad));
      continue;
    }
    allEos = false;
    // A buffer without time stamps goes first: it has no place to wait for.
    const GstClockTime time = BufferRunningTime(GST_AGGREGATOR_PAD(pad), head);
    gst_buffer_unref(head);
    if (best == nullptr ||
        (GST_CLOCK_TIME_IS_VALID(bestTime) &&
         (!GST_CLOCK_TIME_IS_VALID(time) || time < bestTime))) {
      best = pad;
      bestTime = time;
    }
  }
  GstFlowReturn flow = GST_FLOW_OK;
  if (best == nullptr) {
    if (allEos) {
      const bool wroteSomething = self->state->open;
      if (!FinishFile(self)) {
        flow = GST_FLOW_ERROR;
      } else {
        if (!wroteSomething && !self->state->finished) {
          GST_ELEMENT_WARNING(self, STREAM, FAILED, (nullptr),
                              ("no buffer reached the element: no file "
                               "was written"));
        }
        gst_element_post_message(GST_ELEMENT(self),
                                 gst_message_new_eos(GST_OBJECT(self)));
        flow = GST_FLOW_EOS;
      }
    }
    Unref(pads);
    return flow;
  }
  if (self->state->finished) {
    flow = GST_FLOW_ERROR;
  } else if (!self->state->open && !OpenFile(self, pads)) {
    flow = GST_FLOW_ERROR;
  } else {
    GstBuffer *buffer = gst_aggregator_pad_pop_buffer(GST_AGGREGATOR_PAD(best));
    if (buffer != nullptr) {
      flow = WriteBuffer(self, best, buffer);
      gst_buffer_unref(buffer);
    }
  }
  Unref(pads);
  return flow;
}

} // namespace sandrel::gst
