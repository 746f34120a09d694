// The recording's state and its steps, shared by the files that define
// them: Recorder.cpp (start, loop, end), RecordingFiles.cpp (the output
// files and their pieces), RecordingPackets.cpp (time and chunks) and
// RecordingMarkers.cpp (markers, keys and the progress poll).
#pragma once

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
#include "RecordOptions.h"
#include "Recorder.h"
#include "Reporter.h"
#include "SegmentNames.h"
#include "Signals.h"
#include "StreamSelection.h"
#include "TerminalKeys.h"
#include "Timing.h"

namespace sandrel::record {

using Json = nlohmann::ordered_json;

inline constexpr double kDefaultExpectedSeconds = 24 * 3600;
// A timestamp jump of more than this is a discontinuity, not a pause.
inline constexpr double kMaxGapSeconds = 60;
// Streams that start later than the earliest by more than this are not
// padded at the start (a misdated stream, not a late one).
inline constexpr double kMaxLeadSeconds = 10;
inline constexpr auto kPollInterval = std::chrono::milliseconds(100);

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

} // namespace sandrel::record
