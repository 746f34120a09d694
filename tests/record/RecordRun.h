// Running `sandrel record` in the tests: inputs made by ffmpeg, recordings
// fed from a file or from a live ffmpeg, their JSON events read as they
// come, and what ffprobe and the sandrel program say of the result.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Readers.h"

namespace sandrel::test::record {

using interop::CommandResult;
using Json = nlohmann::json;

/// The sandrel program with arguments.
CommandResult Sandrel(const std::vector<std::string> &arguments);

/// Runs ffmpeg -v error -y with the arguments; the test fails on error.
bool Ffmpeg(const std::vector<std::string> &arguments);

/// Whether ffmpeg has the encoder (libx264, libmp3lame ...).
bool HasEncoder(const std::string &name);

/// A recording running in the background: ffmpeg with its arguments
/// writing NUT to a pipe (-re: at the input's own pace) into `sandrel
/// record --json` with the extra arguments. Events are read from its
/// standard output as they come.
class LiveRecording {
public:
  LiveRecording(const std::vector<std::string> &ffmpegArguments,
                const std::vector<std::string> &recordArguments);
  ~LiveRecording(); ///< kills whatever still runs

  /// The next event, waiting up to the time given; empty at the end of
  /// the output or when the time passed.
  std::optional<Json> NextEvent(std::chrono::milliseconds wait);
  /// Reads events until one named name satisfies the condition (any, by
  /// default); the event, or empty after the time given.
  std::optional<Json>
  WaitFor(const std::string &name, std::chrono::milliseconds wait,
          bool (*condition)(const Json &) = nullptr);

  void Signal(int signal);
  /// Waits for sandrel to end; its exit status as waitpid gives it.
  int Wait();
  /// The events read so far, and when each was read.
  const std::vector<Json> &Events() const { return events_; }
  const std::vector<std::chrono::steady_clock::time_point> &EventTimes() const {
    return eventTimes_;
  }

private:
  int ffmpeg_ = -1, sandrel_ = -1, out_ = -1;
  std::string pending_;
  std::vector<Json> events_;
  std::vector<std::chrono::steady_clock::time_point> eventTimes_;
  bool ended_ = false;
};

/// A packet as the comparison sees it.
struct Packet {
  uint64_t size = 0;
  bool key = false;
  std::string md5;
  bool operator==(const Packet &) const = default;
};
inline void PrintTo(const Packet &p, std::ostream *out) {
  *out << p.size << (p.key ? " key " : " ") << p.md5;
}

/// One stream's packets in order as ffprobe reads them, where they start
/// and end (the first packet's time, the last one's time plus its
/// duration), and the stream's duration as ffprobe gives
/// it (empty when it gives none).
struct StreamPackets {
  std::string type; ///< "video", "audio"
  std::vector<Packet> packets;
  double first = 0; ///< the first packet's start, seconds
  double last = 0;  ///< the last packet's end, seconds
  std::optional<double> duration;
};
std::vector<StreamPackets> ProbeStreams(const std::filesystem::path &file);

} // namespace sandrel::test::record
