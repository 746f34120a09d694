// Running sandrel record in the tests; see RecordRun.h.
#include "RecordRun.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Starts the programs the recording tests need and turns their text output into values a test can
// compare. A live recording is two child processes joined by a pipe: ffmpeg writes NUT into
// sandrel, whose JSON lines come back through a second pipe. NextEvent is the one reader of that
// second pipe; WaitFor and Wait go through it, so events they pass over still end up in the
// recorded list. The process ids double as state: -1 means there is nothing left to signal or
// reap. ProbeStreams works on a finished file instead, reading two ffprobe listings.
extern char **environ;

namespace sandrel::test::record {
namespace {

// The argv pointers refer to the caller's strings, which must stay alive until posix_spawnp
// returns. A negative in gives the child /dev/null as its input; a negative out leaves it the
// test's own standard output. Returns -1 if the program could not be started.
pid_t Spawn(const std::vector<std::string> &arguments, int in, int out) {
  std::vector<char *> argv;
  for (const std::string &a : arguments)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0)
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::map<std::string, std::string> Fields(const std::string &line) {
  std::map<std::string, std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '|');) {
    // Splits at the first '=', so a value may itself contain one; a piece without any is skipped.
    // "index=0|codec_type=video" gives two entries.
    const size_t eq = field.find('=');
    if (eq != std::string::npos)
      fields[field.substr(0, eq)] = field.substr(eq + 1);
  }
  return fields;
}

} // namespace

CommandResult Sandrel(const std::vector<std::string> &arguments) {
  std::vector<std::string> command{SANDREL_TOOL_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return interop::RunProgram(command, 120);
}

bool Ffmpeg(const std::vector<std::string> &arguments) {
  std::vector<std::string> command{"ffmpeg", "-v", "error", "-y", "-nostdin"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const CommandResult r = interop::RunProgram(command, 120);
  // A non-fatal check, so the caller still gets false back and can stop by itself.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.exitCode == 0;
}

bool HasEncoder(const std::string &name) {
  const CommandResult r = interop::RunProgram(
      {"ffmpeg", "-v", "error", "-hide_banner", "-encoders"}, 60);
  // The spaces on both sides demand the whole name: "libx264" is not found in "libx264rgb".
  return r.out.find(" " + name + " ") != std::string::npos;
}

LiveRecording::LiveRecording(const std::vector<std::string> &ffmpegArguments,
                             const std::vector<std::string> &recordArguments) {
  int media[2], events[2];
  // Close-on-exec keeps the raw pipe ends out of both children; the copies that Spawn puts on
  // descriptors 0 and 1 stay open across the exec.
  if (pipe2(media, O_CLOEXEC) != 0 || pipe2(events, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return;
  }
  std::vector<std::string> ffmpeg{"ffmpeg", "-v", "error", "-nostdin", "-re"};
  ffmpeg.insert(ffmpeg.end(), ffmpegArguments.begin(), ffmpegArguments.end());
  ffmpeg.insert(ffmpeg.end(), {"-f", "nut", "pipe:1"});
  std::vector<std::string> sandrel{SANDREL_TOOL_PROGRAM, "record", "--json"};
  sandrel.insert(sandrel.end(), recordArguments.begin(), recordArguments.end());
  ffmpeg_ = Spawn(ffmpeg, -1, media[1]);
  sandrel_ = Spawn(sandrel, media[0], events[1]);
  // The parent must give up these ends. While it held media[1], sandrel would see no end of input
  // after ffmpeg exits, and while it held events[1], NextEvent would see no end of output after
  // sandrel exits.
  close(media[0]);
  close(media[1]);
  close(events[1]);
  out_ = events[0];
  EXPECT_GT(ffmpeg_, 0);
  EXPECT_GT(sandrel_, 0);
}

LiveRecording::~LiveRecording() {
  for (const pid_t pid : {sandrel_, ffmpeg_}) {
    if (pid > 0) {
      // SIGKILL cannot be caught or ignored, so the waitpid that follows does not hang on a child
      // that refuses to stop.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  if (out_ >= 0)
    close(out_);
}

std::optional<Json> LiveRecording::NextEvent(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    // Buffered lines come before the checks for end and deadline, so one read that brought three
    // lines serves three calls, even after the pipe has closed or with a wait of zero.
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      // With exceptions off, a line that is not JSON becomes a discarded value and is still
      // recorded as an event.
      Json event = Json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      events_.push_back(event);
      // The moment the line is handed out, not when it was written; the index matches the one in
      // events_.
      eventTimes_.push_back(std::chrono::steady_clock::now());
      return event;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (ended_ || left.count() <= 0)
      return std::nullopt;
    pollfd ready{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the deadline decides.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    if (got <= 0)
      ended_ = true;
    else
      pending_.append(buffer, static_cast<size_t>(got));
  }
}

std::optional<Json> LiveRecording::WaitFor(const std::string &name,
                                           std::chrono::milliseconds wait,
                                           bool (*condition)(const Json &)) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // One deadline covers all the events skipped, so unrelated ones do not extend the wait.
    if (left.count() <= 0)
      return std::nullopt;
    std::optional<Json> event = NextEvent(left);
    if (!event)
      return std::nullopt;
    if ((*event)["event"] == name && (condition == nullptr || condition(*event)))
      return event;
  }
}

void LiveRecording::Signal(int signal) {
  if (sandrel_ > 0)
    kill(sandrel_, signal);
}

int LiveRecording::Wait() {
  int status = -1;
  // Forgetting the reaped id keeps Signal and the destructor from touching a process id the system
  // may have reused. A second call therefore returns -1.
  if (sandrel_ > 0 && waitpid(sandrel_, &status, 0) == sandrel_)
    sandrel_ = -1;
  // What sandrel printed after the last event read.
  while (NextEvent(std::chrono::milliseconds(2000))) {
  }
  return status;
}

std::vector<StreamPackets> ProbeStreams(const std::filesystem::path &file) {
  std::vector<StreamPackets> streams;
  const CommandResult info = interop::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "stream=index,codec_type,duration",
       "-of", "compact=p=0", file.string()},
      120);
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);) {
    auto fields = Fields(line);
    StreamPackets stream;
    stream.type = fields["codec_type"];
    // ffprobe prints N/A for an unknown duration; the optional then stays empty instead of
    // becoming zero.
    if (fields["duration"] != "N/A" && !fields["duration"].empty())
      stream.duration = std::stod(fields["duration"]);
    streams.push_back(stream);
  }
  const CommandResult packets = interop::RunProgram(
      {"ffprobe", "-v", "error", "-show_packets", "-show_data_hash", "MD5",
       "-of", "compact=p=0", file.string()},
      120);
  // Starting values beyond any real time, so first stays above last for a stream in which no
  // packet had a time.
  std::vector<double> first(streams.size(), 1e300), last(streams.size(), -1e300);
  std::istringstream packetLines(packets.out);
  for (std::string line; std::getline(packetLines, line);) {
    auto fields = Fields(line);
    if (fields.count("stream_index") == 0)
      continue;
    const auto n = static_cast<size_t>(std::stoi(fields["stream_index"]));
    if (n >= streams.size())
      continue;
    Packet packet;
    packet.size = std::stoull(fields["size"]);
    packet.key = fields["flags"].find('K') != std::string::npos;
    packet.md5 = fields["data_hash"];
    streams[n].packets.push_back(packet);
    // Falls back to the decoding time when there is no presentation time.
    const std::string &time = fields["pts_time"] != "N/A" ? fields["pts_time"]
                                                          : fields["dts_time"];
    if (time != "N/A" && !time.empty()) {
      const double start = std::stod(time);
      const double length = fields["duration_time"] != "N/A"
                                ? std::stod(fields["duration_time"])
                                : 0.0;
      first[n] = std::min(first[n], start);
      // Packets come in file order, which need not be presentation order, hence minimum and
      // maximum. Starts 0, 0.08 and 0.04, each 0.04 long, give first 0 and last 0.12.
      last[n] = std::max(last[n], start + length);
    }
  }
  for (size_t n = 0; n < streams.size(); ++n) {
    streams[n].first = first[n] <= last[n] ? first[n] : 0.0;
    streams[n].last = first[n] <= last[n] ? last[n] : 0.0;
  }
  return streams;
}

} // namespace sandrel::test::record
