// sandrel record [OPTIONS] OUTPUT.avi [INPUT]: packets of any stream
// FFmpeg reads (a file, a pipe, a device's URL) copied into a crash-safe
// AVI file through the library, with live markers. Exit codes as
// Recorder.h gives them (and --help shows).
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "Quantities.h"
#include "RecordOptions.h"
#include "Recorder.h"

namespace sandrel::tool {
namespace {

using record::RecordOptions;

// The options given as text, checked when the command runs.
struct RecordCommandLine {
  RecordOptions options;
  // The two defaults repeat those of RecordOptions, and Resolve overwrites the latter with them: a
  // default changed only there has no effect on the command.
  std::string expected, segment, writeBehind = "32M", markerRoom = "64K";
};

// The exit codes named here are those of RecordExit; change both together.
constexpr const char *kRecordHelp =
    "Records the packets of INPUT (a file, a URL, or '-' for standard "
    "input, the default; e.g. 'ffmpeg ... -f nut - | sandrel record "
    "cam.avi') into OUTPUT without re-encoding, in a file that survives a "
    "crash ('sandrel repair' finishes it). SIGINT, SIGTERM and the end of "
    "the input finish the file. Marker lines ('[TIME] [chapter|comment|link|"
    "target] TEXT') written to --markers-from become markers; on a "
    "terminal Enter adds a chapter marker and q stops. Exit code 0: "
    "recorded; 1: stopped early by a full disk, a limit or a write error "
    "(the file holds what was written); 2: the input cannot be read, has "
    "no stream AVI carries, or the output cannot be created; 3: a file "
    "could not be finished.";

// Returns false whatever the message, so that Resolve can report a bad option and give up in one
// statement.
bool Fail(const std::string &message) {
  std::fprintf(stderr, "sandrel record: %s\n", message.c_str());
  return false;
}

// Turns the text options into numbers in line.options and stops at the first bad one. The options
// may then be half filled, so the callback starts no recording with them.
bool Resolve(RecordCommandLine &line) {
  RecordOptions &o = line.options;
  // Not given leaves expectedSeconds at 0, which OpenFile takes as 24 hours; a typed 0 is refused.
  if (!line.expected.empty()) {
    const auto seconds = record::ParseDuration(line.expected);
    if (!seconds || *seconds <= 0)
      return Fail("--expected-duration " + line.expected + ": not a duration");
    o.expectedSeconds = *seconds;
  }
  if (!line.segment.empty()) {
    const auto seconds = record::ParseDuration(line.segment);
    // A segmentSeconds of 0 stands for one single file, but that is asked for by leaving the
    // option out: a typed 0 is refused like any time below a second.
    if (!seconds || *seconds < 1)
      return Fail("--segment-every " + line.segment +
                  ": not a duration of a second or more");
    o.segmentSeconds = *seconds;
  }
  const auto bytes = record::ParseBytes(line.writeBehind);
  // 0 turns the queue off; "4K" is 4096 and passes, while "2K" (2048) is refused.
  if (!bytes || (*bytes != 0 && *bytes < 4096))
    return Fail("--write-behind " + line.writeBehind +
                ": not a size (0, or 4K and more)");
  o.writeBehindBytes = *bytes;
  const auto room = record::ParseBytes(line.markerRoom);
  // The bound is 4194304 bytes, the same cap OpenFile applies before it narrows the value to 32
  // bits. 0 passes and becomes SANDREL_ROOM_NONE there.
  if (!room || *room > (4u << 20))
    return Fail("--marker-room " + line.markerRoom + ": not a size up to 4M");
  o.markerRoomBytes = *room;
  return true;
}

} // namespace

void RegisterRecordCommand(CLI::App &program, int &exitCode) {
  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned. The callback's copy of the pointer keeps them alive until then.
  auto line = std::make_shared<RecordCommandLine>();
  RecordOptions &o = line->options;
  CLI::App *command = program.add_subcommand("record", kRecordHelp);
  command->add_option("OUTPUT", o.output, "The AVI file to write")->required();
  // capture_default_str shows the value the field holds at this moment, so defaults must be set
  // before the options are added.
  command->add_option("INPUT", o.input,
                      "A file, a URL libavformat opens, or '-' (standard "
                      "input)")
      ->capture_default_str();
  command->add_option("-f,--format", o.inputFormat,
                      "The input's format as libavformat names it (nut, "
                      "matroska, mpegts ...; devices come through ffmpeg); "
                      "probed when not given");
  // Without allow_extra_args(false) a vector option also takes the words after it, and "--map v
  // cam.avi" would swallow the output's name.
  command->add_option("--map", o.maps,
                      "Record the streams this FFmpeg stream specifier names "
                      "(v, a:1, 0 ...), in the order given; repeatable. "
                      "Default: every stream AVI can carry, video first")
      ->allow_extra_args(false);
  command->add_option("--markers-from", o.markersFrom,
                      "A FIFO or file whose appended lines become markers");
  command->add_option("--expected-duration", line->expected,
                      "How long the recording may run (90m, 2h, 01:30:00); "
                      "sets the frame count the file plans for. Default 24h");
  command->add_option("--segment-every", line->segment,
                      "Start a new numbered file (OUTPUT-001.avi, ...) at the "
                      "first key frame after each DURATION");
  command->add_option("--write-behind", line->writeBehind,
                      "The write-behind queue's size (0: writes on the "
                      "reading thread)")
      ->capture_default_str();
  command->add_option("--marker-room", line->markerRoom,
                      "Room in each file's header for markers added while "
                      "recording (about 60 bytes a marker; at most 4M)")
      ->capture_default_str();
  command->add_option("--sync-ms", o.syncMilliseconds,
                      "Sync the data to the disk at most this many ms after "
                      "it was written (0: never)")
      ->capture_default_str();
  command->add_flag("-y,--overwrite", o.overwrite,
                    "Replace OUTPUT (or a numbered piece) when it exists");
  command->add_flag("--json", o.json,
                    "One JSON event a line on standard output (start, file, "
                    "marker, progress, warning, closed, end)");
  command->add_flag("--progress", o.progress,
                    "Show the progress line also when standard error is no "
                    "terminal");
  command->add_flag("-q,--quiet", o.quiet, "No progress line and no summary");
  command->add_flag("--keys", o.keys,
                    "Read keys from the terminal also when the input is "
                    "standard input (run ffmpeg with -nostdin then)");
  // Wins over --keys when both are given, as Start tests it first.
  command->add_flag("--no-keys", o.noKeys, "Never read keys from the terminal");
  // exitCode is held by reference and must outlive the parsing. A bad quantity gives code 2 before
  // any input or output is opened.
  command->callback([line, &exitCode] {
    exitCode = Resolve(*line) ? record::Record(line->options)
                              : record::kCannotStart;
  });
}

} // namespace sandrel::tool
