// The recording loop; see Recorder.h.
#include "Recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "ByteRates.h"
#include "Input.h"
#include "InputChapters.h"
#include "MarkerFeed.h"
#include "MarkerLine.h"
#include "OutputFile.h"
#include "Reporter.h"
#include "SegmentNames.h"
#include "Signals.h"
#include "StreamSelection.h"
#include "TerminalKeys.h"
#include "Timing.h"

namespace sandrel::record {
namespace {

using Json = nlohmann::ordered_json;

constexpr double kDefaultExpectedSeconds = 24 * 3600;
// A timestamp jump of more than this is a discontinuity, not a pause.
constexpr double kMaxGapSeconds = 60;
// Streams that start later than the earliest by more than this are not
// padded at the start (a misdated stream, not a late one).
constexpr double kMaxLeadSeconds = 10;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

struct PacketDeleter {
  void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

// The state of one output stream within the current file.
struct StreamState {
  std::optional<VideoClock> clock;
  uint64_t frames = 0; ///< video chunks of this file, empty ones included
};

// An input chapter waiting for its time (in a recording in pieces).
struct PendingMarker {
  double seconds;
  MarkerLine marker;
};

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

class Recording {
public:
  Recording(const RecordOptions &options, Reporter &reporter)
      : options_(options), reporter_(reporter) {}
  ~Recording() {
    for (AVPacket *packet : readAhead_)
      av_packet_free(&packet);
  }
  Recording(const Recording &) = delete;
  Recording &operator=(const Recording &) = delete;

  int Run();

private:
  bool Start();
  void ComputeOrigin();
  bool OpenFile();
  bool FinishFile();
  bool WritePacket(const AVPacket &packet, int output);
  bool WriteChunk(int output, const void *data, uint32_t size, uint32_t flags);
  bool WriteLead(int output);
  bool RollOverIfDue(const AVPacket &packet, int output);
  void Poll(bool last);
  void AddMarker(const MarkerLine &marker, const char *source);
  void ReleaseChapters();
  void UpdateTime(const AVPacket &packet);
  Progress CurrentProgress() const;
  double PacketSeconds(const AVPacket &packet) const;
  int Finish(int exitCode, const std::string &reason);

  const RecordOptions &options_;
  Reporter &reporter_;
  const std::atomic<bool> *stop_ = nullptr;
  std::unique_ptr<Input> input_;
  std::vector<MappedStream> streams_;
  std::vector<int> outputOf_; ///< input stream index to output stream, or -1
  std::vector<StreamState> state_;
  std::unique_ptr<OutputFile> file_;
  std::vector<std::string> files_;
  std::unique_ptr<MarkerFeed> feed_;
  std::unique_ptr<TerminalKeys> keys_;
  std::vector<PendingMarker> chapters_;
  std::chrono::steady_clock::time_point started_, lastPoll_;
  int64_t origin_ = AV_NOPTS_VALUE; ///< the recording's time 0, microseconds
  double now_ = 0;       ///< the recording time reached, seconds from origin_
  double fileStart_ = 0; ///< the current file's time 0, on the same scale
  bool firstFile_ = true;
  uint64_t frames_ = 0, dropped_ = 0, packets_ = 0;
  uint64_t bytesBefore_ = 0; ///< bytes of the files already finished
  unsigned keyMarkers_ = 0;
  uint64_t markersRefused_ = 0; ///< markers no file kept
  unsigned refusedInFile_ = 0;  ///< of them, in the current file
  bool warnedDiscontinuity_ = false;
  std::vector<uint8_t> scratch_;
  std::vector<bool> audioStarted_; ///< per output stream, in this file
  std::string failure_;            ///< why the last write failed
  std::deque<AVPacket *> readAhead_; ///< packets read to measure byte rates
  int readAheadEnd_ = 0; ///< the read's result that ended the read-ahead
};

bool Recording::Start() {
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
  if (!why.empty()) {
    reporter_.Error(why);
    return false;
  }
  if (streams_.empty()) {
    reporter_.Error("the input has no stream that AVI can carry");
    return false;
  }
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
  if (!options_.noKeys &&
      (options_.keys || (options_.input != "-" && TerminalKeys::StdinIsTerminal())))
    keys_ = TerminalKeys::Open();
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
    const int64_t start =
        av_rescale_q(stream.start_time, stream.time_base, AV_TIME_BASE_Q);
    if (origin_ == AV_NOPTS_VALUE || start < origin_)
      origin_ = start;
  }
}

bool Recording::OpenFile() {
  const unsigned number = static_cast<unsigned>(files_.size()) + 1;
  const std::string path = options_.segmentSeconds > 0
                               ? SegmentPath(options_.output, number)
                               : options_.output;
  const double expected = options_.expectedSeconds > 0
                              ? options_.expectedSeconds
                              : kDefaultExpectedSeconds;
  const MappedStream &first = streams_.front();
  const FrameRate rate = first.kind == MappedStream::Kind::kVideo
                             ? first.rate
                             : FrameRate{1000, 1};
  const uint64_t frames = SecondsToFrames(expected, rate);
  const MainAVIHeader main = MakeMainHeader(
      static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX)), rate);
  SandrelOptions writerOptions{};
  writerOptions.structSize = sizeof writerOptions;
  writerOptions.writeBehindBytes = options_.writeBehindBytes;
  writerOptions.syncMilliseconds = options_.syncMilliseconds;
  // Room for the markers added while recording (about 1000 short ones by
  // default), rather than the library's default of one a second.
  writerOptions.markerRoomBytes =
      options_.markerRoomBytes == 0
          ? SANDREL_ROOM_NONE
          : static_cast<uint32_t>(std::min<uint64_t>(options_.markerRoomBytes,
                                                     4u << 20));
  // Every stream is declared before the first chunk.
  writerOptions.lateStreams = SANDREL_ROOM_NONE;
  // Never over the input, and over an earlier take only when asked to.
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    if (options_.input != "-" &&
        std::filesystem::equivalent(path, options_.input, error)) {
      reporter_.Error("cannot record into " + path + ": it is the input");
      return false;
    }
    if (!options_.overwrite) {
      reporter_.Error("cannot record into " + path +
                      ": it exists (-y replaces it)");
      return false;
    }
  }
  file_ = std::make_unique<OutputFile>();
  std::string why;
  if (!file_->Open(path, main, writerOptions, streams_, &why)) {
    reporter_.Error("cannot record into " + path + ": " + why);
    file_.reset();
    return false;
  }
  files_.push_back(path);
  refusedInFile_ = 0;
  state_.assign(streams_.size(), StreamState{});
  AVFormatContext &context = input_->Context();
  for (size_t n = 0; n < streams_.size(); ++n) {
    if (streams_[n].kind == MappedStream::Kind::kVideo) {
      state_[n].clock.emplace(context.streams[streams_[n].inputIndex]->time_base,
                              streams_[n].rate);
    }
  }
  reporter_.Event("file", {{"path", path}, {"number", number},
                           {"start", fileStart_}});
  // In one file every chapter goes in before the first chunk; in pieces
  // each goes into the piece its time falls into.
  if (options_.segmentSeconds <= 0) {
    for (const PendingMarker &chapter : chapters_)
      AddMarker(chapter.marker, "input");
    chapters_.clear();
  } else {
    ReleaseChapters();
  }
  return true;
}

bool Recording::FinishFile() {
  if (!file_)
    return true;
  bytesBefore_ += file_->Status().bytesWritten;
  std::string why;
  const bool finished = file_->Finish(&why);
  if (!finished) {
    reporter_.Error(file_->Path() + ": " + why +
                    (why.find("nothing") == std::string::npos
                         ? "; 'sandrel repair " + file_->Path() +
                               "' finishes it"
                         : std::string()));
  }
  reporter_.Event("closed", {{"path", file_->Path()}, {"finished", finished}});
  file_.reset();
  firstFile_ = false;
  return finished;
}

double Recording::PacketSeconds(const AVPacket &packet) const {
  const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (ts == AV_NOPTS_VALUE || origin_ == AV_NOPTS_VALUE)
    return now_;
  const AVStream &stream = *input_->Context().streams[packet.stream_index];
  return static_cast<double>(
             av_rescale_q(ts, stream.time_base, AV_TIME_BASE_Q) - origin_) /
         1e6;
}

void Recording::UpdateTime(const AVPacket &packet) {
  const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (ts == AV_NOPTS_VALUE)
    return;
  const AVStream &stream = *input_->Context().streams[packet.stream_index];
  if (origin_ == AV_NOPTS_VALUE)
    origin_ = av_rescale_q(ts, stream.time_base, AV_TIME_BASE_Q);
  const double end =
      PacketSeconds(packet) +
      static_cast<double>(av_rescale_q(packet.duration, stream.time_base,
                                       AV_TIME_BASE_Q)) /
          1e6;
  now_ = std::max(now_, end);
}

bool Recording::WriteChunk(int output, const void *data, uint32_t size,
                           uint32_t flags) {
  const int32_t result =
      file_->Write(output, data, size, streams_[static_cast<size_t>(output)].twoCC,
                   flags);
  if (result != 0) {
    failure_ = LastErrorMessage();
    return false;
  }
  return true;
}

// A stream that starts after the earliest one: empty frames before its
// first picture, silence before its first PCM sample, so that the streams
// keep their distance. Compressed sound cannot be padded.
bool Recording::WriteLead(int output) {
  const MappedStream &mapped = streams_[static_cast<size_t>(output)];
  const AVStream &stream = *input_->Context().streams[mapped.inputIndex];
  if (!firstFile_ || origin_ == AV_NOPTS_VALUE ||
      stream.start_time == AV_NOPTS_VALUE) {
    return true;
  }
  const double lead =
      static_cast<double>(av_rescale_q(stream.start_time, stream.time_base,
                                       AV_TIME_BASE_Q) -
                          origin_) /
      1e6;
  if (lead <= 0)
    return true;
  if (lead > kMaxLeadSeconds) {
    reporter_.Warning(mapped.description + " starts " +
                      std::to_string(lead) +
                      " s after the others; it is not padded");
    return true;
  }
  if (mapped.kind == MappedStream::Kind::kVideo) {
    const uint64_t frames = SecondsToFrames(lead, mapped.rate);
    for (uint64_t i = 0; i < frames; ++i) {
      if (!WriteChunk(output, nullptr, 0, 0))
        return false;
    }
    state_[static_cast<size_t>(output)].frames += frames;
    frames_ += output == 0 ? frames : 0;
    dropped_ += output == 0 ? frames : 0;
    return true;
  }
  if (!mapped.pcm)
    return true;
  const auto blocks = static_cast<uint64_t>(std::llround(lead * mapped.sampleRate));
  if (blocks == 0)
    return true;
  scratch_.assign(static_cast<size_t>(blocks) * mapped.blockAlign, mapped.silence);
  return WriteChunk(output, scratch_.data(), static_cast<uint32_t>(scratch_.size()),
                    kKeyFrame);
}

bool Recording::WritePacket(const AVPacket &packet, int output) {
  const auto n = static_cast<size_t>(output);
  const MappedStream &mapped = streams_[n];
  StreamState &state = state_[n];
  const bool first = mapped.kind == MappedStream::Kind::kVideo
                         ? state.frames == 0
                         : !audioStarted_[n];
  if (first && !WriteLead(output))
    return false;
  const uint32_t key = (packet.flags & AV_PKT_FLAG_KEY) != 0 ? kKeyFrame : 0;
  if (mapped.kind == MappedStream::Kind::kAudio) {
    audioStarted_[n] = true;
    if (packet.size == 0)
      return true;
    return WriteChunk(output, packet.data, static_cast<uint32_t>(packet.size),
                      kKeyFrame);
  }
  // Video: the frames its decoding time lies ahead become empty chunks. A
  // packet without one, in a stream without reordering, goes by its
  // presentation time.
  const AVStream &stream = *input_->Context().streams[packet.stream_index];
  const int64_t ts = packet.dts != AV_NOPTS_VALUE ? packet.dts
                     : stream.codecpar->video_delay == 0 ? packet.pts
                                                         : AV_NOPTS_VALUE;
  bool discontinuity = false;
  const uint64_t gap = state.clock->DroppedBefore(
      ts, state.frames, SecondsToFrames(kMaxGapSeconds, mapped.rate),
      &discontinuity);
  if (discontinuity && !warnedDiscontinuity_) {
    warnedDiscontinuity_ = true;
    reporter_.Warning("the timestamps of the " + mapped.description +
                      " stream jump; the recording goes on from the jump");
  }
  for (uint64_t i = 0; i < gap; ++i) {
    if (!WriteChunk(output, nullptr, 0, 0))
      return false;
    ++state.frames;
    if (output == 0) {
      ++frames_;
      ++dropped_;
    }
  }
  const void *data = packet.data;
  auto size = static_cast<uint32_t>(packet.size);
  if (mapped.storedRowBytes != mapped.packedRowBytes &&
      size == static_cast<uint64_t>(mapped.packedRowBytes) * mapped.rows) {
    // Uncompressed rows padded to four bytes, as AVI stores them.
    scratch_.assign(static_cast<size_t>(mapped.storedRowBytes) * mapped.rows, 0);
    for (uint32_t row = 0; row < mapped.rows; ++row) {
      std::memcpy(scratch_.data() + static_cast<size_t>(row) * mapped.storedRowBytes,
                  packet.data + static_cast<size_t>(row) * mapped.packedRowBytes,
                  mapped.packedRowBytes);
    }
    data = scratch_.data();
    size = static_cast<uint32_t>(scratch_.size());
  }
  if (!WriteChunk(output, data, size, size == 0 ? 0 : key))
    return false;
  ++state.frames;
  if (output == 0)
    ++frames_;
  return true;
}

// A new piece begins at a key frame of stream 0 once the piece has its
// length.
bool Recording::RollOverIfDue(const AVPacket &packet, int output) {
  if (options_.segmentSeconds <= 0 || output != 0)
    return true;
  const bool key = streams_[0].kind == MappedStream::Kind::kAudio ||
                   (packet.flags & AV_PKT_FLAG_KEY) != 0;
  const double at = PacketSeconds(packet);
  if (!key || at - fileStart_ < options_.segmentSeconds)
    return true;
  Poll(false);
  const bool finished = FinishFile();
  fileStart_ = at;
  audioStarted_.assign(streams_.size(), false);
  if (!finished) {
    failure_ = "the previous piece could not be finished";
    return false;
  }
  if (!OpenFile()) {
    failure_ = "the next piece could not be created";
    return false;
  }
  return true;
}

void Recording::AddMarker(const MarkerLine &marker, const char *source) {
  const double at = marker.seconds.value_or(now_);
  if (at < fileStart_) {
    reporter_.Warning("a marker at " + ClockText(at) +
                      " lies before the file being written; it is dropped");
    return;
  }
  const auto milliseconds =
      static_cast<int64_t>(std::llround((at - fileStart_) * 1000));
  std::string why;
  if (!file_->AddMarker(milliseconds, marker.chapter, marker.comment,
                        marker.href, marker.target, &why)) {
    // The first refusal of a file is told; the others are counted.
    if (refusedInFile_++ == 0) {
      reporter_.Warning("a marker at " + ClockText(at) + " is not kept: " +
                        why + " (--marker-room gives more room; markers not "
                        "kept are counted at the end)");
    }
    ++markersRefused_;
    return;
  }
  Json event{{"source", source},
             {"file", file_->Path()},
             {"time", milliseconds},
             {"seconds", at}};
  if (!marker.chapter.empty())
    event["chapter"] = marker.chapter;
  if (!marker.comment.empty())
    event["comment"] = marker.comment;
  if (!marker.href.empty())
    event["href"] = marker.href;
  if (!marker.target.empty())
    event["target"] = marker.target;
  reporter_.Event("marker", std::move(event));
}

void Recording::ReleaseChapters() {
  auto due = std::stable_partition(
      chapters_.begin(), chapters_.end(),
      [this](const PendingMarker &m) { return m.seconds > now_; });
  for (auto it = due; it != chapters_.end(); ++it) {
    MarkerLine marker = it->marker;
    marker.seconds = std::max(it->seconds, fileStart_);
    AddMarker(marker, "input");
  }
  chapters_.erase(due, chapters_.end());
}

// Markers from the FIFO and the keys, and the progress line.
void Recording::Poll(bool last) {
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - lastPoll_ < kPollInterval)
    return;
  lastPoll_ = now;
  if (feed_) {
    for (const std::string &line : last ? feed_->Rest() : feed_->Lines()) {
      std::string why;
      if (const std::optional<MarkerLine> marker = ParseMarkerLine(line, &why))
        AddMarker(*marker, "markers-from");
      else if (!why.empty())
        reporter_.Warning(why);
    }
  }
  if (keys_) {
    for (const char key : keys_->Pressed()) {
      if (key == 'q') {
        RequestStop();
      } else if (key == 'm' || key == '\n' || key == '\r' || key == ' ') {
        MarkerLine marker;
        marker.chapter = "Marker " + std::to_string(++keyMarkers_);
        AddMarker(marker, "key");
      }
    }
  }
  reporter_.Update(CurrentProgress());
}

Progress Recording::CurrentProgress() const {
  Progress p;
  p.seconds = now_;
  p.frames = frames_;
  p.dropped = dropped_;
  p.packets = packets_;
  p.queueBytes = options_.writeBehindBytes;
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
  if (file_)
    Poll(true);
  const Progress p = CurrentProgress();
  const bool finished = FinishFile();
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
  started_ = std::chrono::steady_clock::now();
  if (!Start())
    return kCannotStart;
  audioStarted_.assign(streams_.size(), false);
  if (!OpenFile())
    return kCannotStart;
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  while (true) {
    Poll(false);
    if (stop_->load())
      return Finish(kRecorded, StopSignal() != 0
                                   ? "stopped by " + SignalName(StopSignal())
                                   : "stopped by the q key");
    int result = 0;
    if (!readAhead_.empty()) {
      av_packet_move_ref(packet.get(), readAhead_.front());
      av_packet_free(&readAhead_.front());
      readAhead_.pop_front();
    } else if (readAheadEnd_ < 0) {
      result = readAheadEnd_;
    } else {
      result = input_->Read(packet.get());
    }
    if (result == AVERROR_EOF)
      return Finish(kRecorded, "end of input");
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

} // namespace

int Record(const RecordOptions &options) {
  const bool terminal = TerminalKeys::StderrIsTerminal();
  Reporter reporter(options.json,
                    !options.quiet && (options.progress || terminal));
  Recording recording(options, reporter);
  return recording.Run();
}

} // namespace sandrel::record
