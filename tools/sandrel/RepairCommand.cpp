// sandrel repair FILE [-o OUT]: finishes a recording whose writer never
// reached Close (killed, crashed, out of disk space), in place or into a
// copy. Exit codes as kRepairExitCodes says (and --help shows).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "FileCommand.h"
#include "SandrelRepair.h"
#include "ToolSupport.h"

#if defined(_WIN32)
#include <io.h>
// Descriptor 2 is standard error, the stream ProgressLine writes to; RunRepair passes a progress
// callback only when this is true.
#define SANDREL_STDERR_IS_TERMINAL() (_isatty(2) != 0)
#else
#include <unistd.h>
#define SANDREL_STDERR_IS_TERMINAL() (isatty(STDERR_FILENO) != 0)
#endif

namespace sandrel::tool {
namespace {

struct RepairOptions {
  std::string path;
  // Empty when -o is not given; RunRepair then hands the library a null output and names the input
  // file in its messages.
  std::string output;
};

// The progress line on a terminal: nothing for a quick run, then a few
// updates a second with bytes, percent, speed and time left.
class ProgressLine {
public:
  using Clock = std::chrono::steady_clock;
  // Static, so that it can serve as a plain function pointer. The context must be the ProgressLine
  // passed beside it in the same call, as the cast has no way to check it.
  static void Report(uint64_t done, uint64_t total, void *context) {
    static_cast<ProgressLine *>(context)->Show(done, total);
  }
  // Wipes the line if one was drawn: "\r" goes back to the first column and "\x1b[K" erases to the
  // end of the line, so the next message starts on an empty line.
  ~ProgressLine() {
    if (shown_) {
      std::fprintf(stderr, "\r\x1b[K");
      std::fflush(stderr);
    }
  }

private:
  void Show(uint64_t done, uint64_t total) {
    const auto now = Clock::now();
    // Both limits must have passed. With calls at 300, 520, 600 and 730 ms, those at 520 and 730
    // draw: the first is too early, and the third comes only 80 ms after the line was last drawn.
    if (now - start_ < std::chrono::milliseconds(500) ||
        now - lastShown_ < std::chrono::milliseconds(200)) {
      return;
    }
    lastShown_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The 500 ms limit above keeps elapsed well away from zero.
    const double speed = static_cast<double>(done) / elapsed;
    // At 300 of 1200 MB after 3 s the speed is 100 MB/s and 9 s are left. The subtraction is
    // unsigned, so it relies on done not exceeding total.
    const double left =
        speed > 0 ? static_cast<double>(total - done) / speed : 0.0;
    std::fprintf(
        stderr, "\r%.1f of %.1f MB (%.0f%%), %.1f MB/s, %.0f s left\x1b[K",
        static_cast<double>(done) / 1e6, static_cast<double>(total) / 1e6,
        total > 0
            ? 100.0 * static_cast<double>(done) / static_cast<double>(total)
            : 100.0,
        speed / 1e6, left);
    std::fflush(stderr);
    shown_ = true;
  }

  const Clock::time_point start_ = Clock::now();
  // Initialised from start_, so it has to stay declared after it: members are initialised in the
  // order of their declaration.
  Clock::time_point lastShown_ = start_;
  bool shown_ = false;
};

// What each exit code means; --help prints this text.
constexpr const char *kRepairExitCodes =
    "Exit code 0: finished and valid (repaired now, or it was finished "
    "already), 1: cannot be repaired (damaged beyond its provisional "
    "header, or no room for the indexes), 2: unreadable, or not an "
    "unfinished recording of this library, 3: a finished file cut short "
    "(nothing to finish; its lost chunks cannot be recovered), 4: a "
    "finished file that 'sandrel check' finds invalid (left as it is; its "
    "problems are listed with their codes).";

/// A finished file that ends before its chunks do: the repair has nothing
/// to finish, and calling it finished would hide the loss.
bool CutShort(const std::string &path) {
  std::string why;
  // Quiet, with the reason dropped: a file that fails to open here counts as not cut short, and
  // RunRepair goes on to the library, whose status then tells the user.
  const auto file = OpenAvi(path, "repair", &why, true);
  if (!file)
    return false;
  // Only the truncated flag is wanted, so data chunks and indexes are left out of this read.
  const avi::AviReport report = avi::ReadAvi(
      *file, {.dataChunks = false, .keepChunks = false, .indexes = false});
  return report.truncated;
}

/// A finished file whose structure check finds problems: calling it
/// finished would hide them. Lists them (with their codes, as check does)
/// on standard error; false for any other file.
bool FinishedButInvalid(const std::string &path) {
  std::string why;
  const auto file = OpenAvi(path, "repair", &why, true);
  uint8_t form[4] = {};
  // OpenAvi also accepts the form "JUNQ". A file with that form at offset 8 gets false here and
  // goes on to the library.
  if (!file || !file->Read(8, form, sizeof form) ||
      std::string(reinterpret_cast<const char *>(form), 4) != "AVI ")
    return false;
  // Unlike the read in CutShort, this one leaves dataChunks and indexes at their defaults, since
  // the verdict rests on the problems counted.
  const avi::AviReport report = avi::ReadAvi(*file, {.keepChunks = false});
  if (report.unfinished || report.truncated || report.errorCount == 0)
    return false;
  const std::string name = Utf8(path);
  std::fprintf(Err(),
               "sandrel repair: %s: finished, but invalid (%s); it is left "
               "as it is:\n",
               name.c_str(), Plural(report.errorCount, "problem").c_str());
  // The three lists are read at the same index, so errorOffsets and errorCodes must be at least as
  // long as errors.
  for (size_t k = 0; k < report.errors.size(); ++k) {
    std::fprintf(Err(), "%s: at %s: %s [%s]\n", name.c_str(),
                 Hex(report.errorOffsets[k]).c_str(),
                 Utf8(report.errors[k]).c_str(), report.errorCodes[k].c_str());
  }
  return true;
}

// Turns away what must not be touched before the library is called, because without -o the library
// works on the input itself. Each check that fails returns its own exit code; after that the
// library's status decides both the message and the code.
int RunRepair(const RepairOptions &options) {
  // Reasons the library's status would not give: the path is no file.
  if (const std::string why = NotAFile(options.path); !why.empty()) {
    std::fprintf(stderr, "sandrel repair: cannot read '%s': %s\n",
                 Utf8(options.path).c_str(), why.c_str());
    return kUnreadable;
  }
  if (CutShort(options.path)) {
    std::fprintf(stderr,
                 "sandrel repair: %s: a finished file cut short; it is left "
                 "as it is (its lost chunks cannot be recovered; 'sandrel "
                 "check' lists what is missing)\n",
                 Utf8(options.path).c_str());
    return kTruncated;
  }
  if (FinishedButInvalid(options.path)) {
    return kFinishedInvalid;
  }
  // Null, not an empty string, stands for a repair in place.
  const char *output =
      options.output.empty() ? nullptr : options.output.c_str();
  SandrelRepairReport report{};
  int32_t status;
  {
    // Lives in a block of its own, so that its destructor clears the progress line before any
    // result is printed.
    ProgressLine progress;
    // Without a terminal the callback is null, so nothing is drawn and the destructor has nothing
    // to clear.
    status = SandrelRepairFileWithProgress(
        options.path.c_str(), output, &report,
        SANDREL_STDERR_IS_TERMINAL() ? &ProgressLine::Report : nullptr,
        &progress);
  }
  // The file that was written: the copy when there is one, else the input. Messages about the
  // state of the input use options.path instead.
  const std::string &name = output != nullptr ? options.output : options.path;
  switch (status) {
  case SANDREL_REPAIR_REPAIRED: {
    std::printf("%s: repaired: %u segment%s,", name.c_str(), report.segments,
                report.segments == 1 ? "" : "s");
    // Bounded by the size of the report's array as well as by the stream count. Two streams print
    // as "1 segment, stream 0: 250 chunks, stream 1: 1 chunk;".
    for (uint32_t i = 0; i < report.streams && i < SANDREL_REPAIR_MAX_STREAMS;
         ++i) {
      std::printf(" stream %u: %u chunk%s%s", i, report.chunksKept[i],
                  report.chunksKept[i] == 1 ? "" : "s",
                  i + 1 < report.streams ? "," : "");
    }
    std::printf("; %llu torn bytes dropped; %llu bytes\n",
                static_cast<unsigned long long>(report.bytesDropped),
                static_cast<unsigned long long>(report.fileSize));
    // Damage inside the data: each span kept as filler, so that the
    // chunks behind it keep their places.
    for (uint32_t i = 0;
         i < report.damagedSpanCount && i < SANDREL_REPAIR_MAX_SPANS; ++i) {
      const SandrelRepairSpan &span = report.damagedSpans[i];
      std::printf("%s: damaged span at offset %llu, %llu bytes, kept as "
                  "JUNK; %u chunk%s kept behind it\n",
                  name.c_str(), static_cast<unsigned long long>(span.offset),
                  static_cast<unsigned long long>(span.bytes),
                  span.chunksBehind, span.chunksBehind == 1 ? "" : "s");
    }
    // The report holds details of at most SANDREL_REPAIR_MAX_SPANS spans, while its count and byte
    // total can go beyond the spans listed above.
    if (report.damagedSpanCount > SANDREL_REPAIR_MAX_SPANS) {
      std::printf("%s: %u damaged spans in all, %llu bytes\n", name.c_str(),
                  report.damagedSpanCount,
                  static_cast<unsigned long long>(report.damagedBytes));
    }
    return kValid;
  }
  // Nothing was left to do, which counts as success just like a repair.
  case SANDREL_REPAIR_ALREADY_FINISHED:
    std::printf("%s: %s\n", options.path.c_str(),
                SandrelRepairStatusText(status));
    return kValid;
  case SANDREL_REPAIR_NO_ROOM:
    std::fprintf(stderr, "sandrel repair: %s: %s; %llu more bytes are needed\n",
                 name.c_str(), SandrelRepairStatusText(status),
                 static_cast<unsigned long long>(report.bytesNeeded));
    return kInvalid;
  case SANDREL_REPAIR_TRUNCATED:
    std::fprintf(stderr, "sandrel repair: %s: %s\n", options.path.c_str(),
                 SandrelRepairStatusText(status));
    return kTruncated;
  case SANDREL_REPAIR_DAMAGED:
    std::fprintf(stderr, "sandrel repair: %s: %s\n", options.path.c_str(),
                 SandrelRepairStatusText(status));
    return kInvalid;
  // Any status not named above ends as unreadable.
  default:
    std::fprintf(stderr, "sandrel repair: %s: %s\n", options.path.c_str(),
                 SandrelRepairStatusText(status));
    return kUnreadable;
  }
}

} // namespace

void RegisterRepairCommand(CLI::App &program, int &exitCode) {
  // Shared, because CLI11 writes options->output while parsing, after this function has returned.
  auto options = std::make_shared<RepairOptions>();
  CLI::App *command = AddFileCommand(
      program, "repair",
      std::string("Finishes a recording whose writer was stopped before "
                  "Close (killed, crashed, out of disk space): keeps every "
                  "whole chunk, drops the torn tail, writes the indexes and "
                  "headers. ") +
          kRepairExitCodes,
      "The unfinished AVI file", options, RunRepair, exitCode);
  command->add_option("-o,--output", options->output,
                      "Write the finished file here and leave FILE as it is");
}

} // namespace sandrel::tool
