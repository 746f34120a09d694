// The recording loop: its start, the loop over the packets and its end;
// see Recorder.h.
#include "Recorder.h"

#include "Recording.h"

namespace sandrel::record {
namespace {

std::string SignalName(int signal) {
  switch (signal) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  default:
    return "signal " + std::to_string(signal);
  }
}

} // namespace

bool Recording::Start() {
  // Comes before the input is opened because Input::Open is handed this flag; Run reads it on each
  // pass.
  stop_ = &InstallStopSignals();
  std::string why;
  if (options_.input == "-" && TerminalKeys::StdinIsTerminal()) {
    reporter_.Error("standard input is a terminal: pipe the input in "
                    "('ffmpeg ... -f nut - | sandrel record OUTPUT') or name "
                    "it (sandrel record OUTPUT INPUT)");
    return false;
  }
  input_ = Input::Open(options_.input, options_.inputFormat, stop_, &why);
  if (!input_) {
    reporter_.Error("cannot read " +
                    (options_.input == "-" ? std::string("standard input")
                                           : "'" + options_.input + "'") +
                    ": " + why);
    return false;
  }
  AVFormatContext &context = input_->Context();
  streams_ = SelectStreams(
      context, options_.maps,
      [this](const std::string &text) { reporter_.Warning(text); }, &why);
  // A filled why means the selection failed; an empty list without one means the input has nothing
  // to record. The two get different messages.
  if (!why.empty()) {
    reporter_.Error(why);
    return false;
  }
  if (streams_.empty()) {
    reporter_.Error("the input has no stream that AVI can carry");
    return false;
  }
  // With three input streams of which 2 and 0 are recorded, in that order, outputOf_ becomes {1,
  // -1, 0}. Run drops packets that map to -1.
  outputOf_.assign(context.nb_streams, -1);
  for (size_t n = 0; n < streams_.size(); ++n)
    outputOf_[static_cast<size_t>(streams_[n].inputIndex)] = static_cast<int>(n);
  if (!options_.markersFrom.empty()) {
    feed_ = MarkerFeed::Open(options_.markersFrom, &why);
    if (!feed_) {
      reporter_.Error("--markers-from " + options_.markersFrom + ": " + why);
      return false;
    }
  }
  // --no-keys wins over --keys. With neither, keys are read only when standard input is a terminal
  // and does not carry the packets.
  if (!options_.noKeys &&
      (options_.keys || (options_.input != "-" && TerminalKeys::StdinIsTerminal())))
    keys_ = TerminalKeys::Open();
  // The packets read for measuring are queued in readAhead_ and the result that ended the reading
  // is kept, so that Run can replay both.
  readAheadEnd_ = MeasureByteRates(
      *input_, streams_, outputOf_, readAhead_,
      [this](const std::string &text) { reporter_.Warning(text); });
  ComputeOrigin();
  Json list = Json::array();
  for (size_t n = 0; n < streams_.size(); ++n) {
    list.push_back({{"stream", n},
                    {"input", streams_[n].inputIndex},
                    {"description", streams_[n].description}});
  }
  reporter_.Event("start", {{"input", options_.input}, {"streams", list}});
  // The input's chapters, on the recording's time scale.
  for (const MarkerLine &chapter : InputChapters(context, origin_))
    chapters_.push_back({*chapter.seconds, chapter});
  return true;
}

// Time 0 is the earliest start of the streams written.
void Recording::ComputeOrigin() {
  AVFormatContext &context = input_->Context();
  for (const MappedStream &mapped : streams_) {
    const AVStream &stream = *context.streams[mapped.inputIndex];
    if (stream.start_time == AV_NOPTS_VALUE)
      continue;
    // Streams may have different time bases, so starts are compared in microseconds: 3003 ticks of
    // 1/90000 s become 33367.
    const int64_t start =
        av_rescale_q(stream.start_time, stream.time_base, AV_TIME_BASE_Q);
    // AV_NOPTS_VALUE is the lowest int64_t, so start < origin_ alone would never replace it. It
    // stays when no recorded stream tells its start.
    if (origin_ == AV_NOPTS_VALUE || start < origin_)
      origin_ = start;
  }
}

Progress Recording::CurrentProgress() const {
  Progress p;
  p.seconds = now_;
  p.frames = frames_;
  p.dropped = dropped_;
  p.packets = packets_;
  p.queueBytes = options_.writeBehindBytes;
  // FinishFile moves a file's bytes into bytesBefore_ and lets go of the file, so no bytes are
  // counted twice.
  p.bytes = bytesBefore_;
  if (file_) {
    const SandrelStatus status = file_->Status();
    p.bytes += status.bytesWritten;
    p.queued = status.bytesQueued;
    p.bytesLeft = status.bytesLeft;
  }
  p.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                            started_)
                  .count();
  return p;
}

int Recording::Finish(int exitCode, const std::string &reason) {
  // The last poll must run before FinishFile, which lets go of the file. After a failed rollover
  // no file is open and the poll is skipped.
  if (file_)
    Poll(true);
  const Progress p = CurrentProgress();
  const bool finished = FinishFile();
  // Only success turns into kUnfinished: a recording already stopped early keeps code 1 even when
  // its file cannot be finished.
  if (!finished && exitCode == kRecorded)
    exitCode = kUnfinished;
  reporter_.ClearLine();
  Json files = Json::array();
  for (const std::string &f : files_)
    files.push_back(f);
  reporter_.Event("end", {{"reason", reason},
                          {"finished", finished},
                          {"files", files},
                          {"seconds", now_},
                          {"frames", frames_},
                          {"dropped", dropped_},
                          {"packets", packets_},
                          {"markersRefused", markersRefused_},
                          {"bytes", p.bytes}});
  if (!options_.quiet && !files_.empty()) {
    const std::string names =
        files_.size() == 1 ? files_.front()
                           : files_.front() + " to " + files_.back() + " (" +
                                 std::to_string(files_.size()) + " files)";
    reporter_.Note(names + ": " + ClockText(now_) + " recorded, " +
                   std::to_string(frames_) + " frames (" +
                   std::to_string(dropped_) + " dropped), " +
                   std::to_string(streams_.size()) + " stream" +
                   (streams_.size() == 1 ? "" : "s") + ", " +
                   BytesText(p.bytes) +
                   (markersRefused_ > 0
                        ? ", " + std::to_string(markersRefused_) +
                              " markers not kept"
                        : std::string()) +
                   "; " + reason);
  }
  return exitCode;
}

int Recording::Run() {
  // Taken before Start, so the elapsed time includes opening the input and the read-ahead.
  started_ = std::chrono::steady_clock::now();
  if (!Start())
    return kCannotStart;
  audioStarted_.assign(streams_.size(), false);
  if (!OpenFile())
    return kCannotStart;
  // One packet serves all passes, so a pass that goes on must unref it before the next read.
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  while (true) {
    Poll(false);
    if (stop_->load())
      return Finish(kRecorded, StopSignal() != 0
                                   ? "stopped by " + SignalName(StopSignal())
                                   : "stopped by the q key");
    int result = 0;
    // The read-ahead packets come first, to keep the input's order. The move empties the queued
    // packet, which is then freed; those left after an early stop are freed by the destructor.
    if (!readAhead_.empty()) {
      av_packet_move_ref(packet.get(), readAhead_.front());
      av_packet_free(&readAhead_.front());
      readAhead_.pop_front();
    } else if (readAheadEnd_ < 0) {
      // An end or error met during the read-ahead takes effect only here, once the queued packets
      // are used up.
      result = readAheadEnd_;
    } else {
      result = input_->Read(packet.get());
    }
    if (result == AVERROR_EOF)
      return Finish(kRecorded, "end of input");
    // Tested before the general error below, so that a read broken off by a stop is not reported
    // as a failing input. A packet that arrived with the stop is dropped.
    if (result == AVERROR_EXIT || stop_->load()) {
      av_packet_unref(packet.get());
      continue; // the stop is reported at the top of the loop
    }
    if (result < 0) {
      reporter_.Error("reading the input failed: " + AvError(result));
      return Finish(kStoppedEarly, "the input failed");
    }
    const int output = outputOf_[static_cast<size_t>(packet->stream_index)];
    if (output >= 0) {
      // Must come before WritePacket, so that the key frame that makes a new piece due is the
      // first packet written into it.
      if (!RollOverIfDue(*packet, output)) {
        reporter_.Error(failure_);
        av_packet_unref(packet.get());
        return Finish(kStoppedEarly, "stopped: " + failure_);
      }
      UpdateTime(*packet);
      if (!chapters_.empty())
        ReleaseChapters();
      if (!WritePacket(*packet, output)) {
        reporter_.Error("stopped: " + failure_);
        av_packet_unref(packet.get());
        return Finish(kStoppedEarly, "stopped: " + failure_);
      }
      ++packets_;
    }
    av_packet_unref(packet.get());
  }
}


int Record(const RecordOptions &options) {
  const bool terminal = TerminalKeys::StderrIsTerminal();
  // --quiet wins over --progress; without either the line shows only on a terminal.
  Reporter reporter(options.json,
                    !options.quiet && (options.progress || terminal));
  // Recording keeps references to both arguments, so they must outlive it.
  Recording recording(options, reporter);
  return recording.Run();
}


} // namespace sandrel::record
