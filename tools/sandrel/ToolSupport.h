// What the subcommands share: exit codes, opening a file as an AVI file,
// numbers as text, and the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "avi/AviStructure.h"
#include "avi/ByteSource.h"

namespace sandrel::tool {

/// Exit codes of every subcommand.
enum ExitCode : int {
  kValid = 0,      ///< done; for check: the file is well formed
  kInvalid = 1,    ///< check found problems
  kUnreadable = 2, ///< the file cannot be read or is no AVI file
  kTruncated = 3,  ///< repair: a finished file cut short, nothing to finish
  kFinishedInvalid = 4, ///< repair: a finished file that check finds invalid
};

/// Version of the JSON that inspect, check and markers print; it grows
/// when a field changes meaning or goes away (new fields keep it).
inline constexpr int kSchemaVersion = 1;

/// Opens path for reading and makes sure it starts as an AVI file (RIFF
/// "AVI ", or "JUNQ" for a file whose writer has not finished it). On
/// failure leaves why in why (e.g. "is a directory"), prints it prefixed
/// with "sandrel COMMAND: " unless quiet, and returns null.
std::unique_ptr<avi::FileSource> OpenAvi(const std::string &path,
                                         const std::string &command,
                                         std::string *why = nullptr,
                                         bool quiet = false,
                                         std::string *codeOut = nullptr);

/// Why path cannot be read as a file, without opening it ("No such file
/// or directory", "is a directory", "is not a regular file"), or empty.
std::string NotAFile(const std::string &path);

/// The text with every byte sequence that is not UTF-8 replaced by U+FFFD,
/// for output that must be UTF-8 (names and texts from the file).
std::string Utf8(const std::string &text);

/// nlohmann's dump with invalid UTF-8 replaced rather than thrown on.
std::string Dump(const nlohmann::ordered_json &json, int indent = 2);

/// "1 chunk", "2 chunks".
std::string Plural(uint64_t n, const std::string &singular,
                   const std::string &plural = {});

/// The path quoted for a POSIX shell where it needs to be.
std::string ShellQuoted(const std::string &path);

/// Where the subcommands print their results: standard output unless a
/// caller (the reader fuzzer) sets another stream.
std::FILE *Out();
void SetOut(std::FILE *stream);
/// The same for their messages (standard error).
std::FILE *Err();
void SetErr(std::FILE *stream);

/// "0x1a2b".
std::string Hex(uint64_t value);

/// ticks × scale / rate in seconds, 0 when rate is 0.
double Seconds(uint64_t ticks, uint32_t scale, uint32_t rate);

/// Whether the writer finished the file: the first RIFF is "AVI " and
/// every segment lies inside the file, the last one ending with it.
bool IsFinished(const avi::AviReport &report, uint64_t fileSize);

/// The longest stream's duration in seconds, from the stream headers.
double FileSeconds(const avi::AviReport &report);

/// A stream's duration in seconds: from the chunks walked or indexed when
/// known (what readers play), else from its dwLength.
double StreamSeconds(const avi::AviReport &report, const avi::StreamInfo &s);

/// "valid", "unfinished", "truncated" or "damaged".
std::string FileState(const avi::AviReport &report);

/// A ByteSource that passes reads through and, when standard error is a
/// terminal and the run takes a while, keeps a progress line there:
/// bytes reached, percent, speed and time left. Finish() clears it.
class ProgressSource final : public avi::ByteSource {
public:
  explicit ProgressSource(const avi::ByteSource &inner);
  ~ProgressSource() override { Finish(); }
  uint64_t Size() const override { return inner_.Size(); }
  bool Read(uint64_t offset, void *out, size_t length) const override;
  void Finish();

private:
  using Clock = std::chrono::steady_clock;
  const avi::ByteSource &inner_;
  const bool enabled_;
  const Clock::time_point start_;
  mutable Clock::time_point lastShown_;
  mutable uint64_t reached_ = 0;
  mutable bool shown_ = false;
};

} // namespace sandrel::tool
