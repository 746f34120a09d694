/*
 * Runs the structure checker over the input bytes and reports where an accepted file contradicts
 * its own report. InputFile hands the caller's buffer to the checker without copying it, so the
 * buffer must outlive the run. In builds with SANDREL_FUZZ_TOOL, and once RunSubcommandsToo was
 * called, the same bytes also go to a file on disk for the subcommands, whose exit codes and JSON
 * are compared with the checker's result. That happens before rejected files are sorted out, so
 * the subcommands see those as well.
 */
#include "ReaderScenario.h"

#include <cstring>
#include <functional>

#include "support/ByteSource.h"
#include "support/avi/AviStructure.h"

#if defined(SANDREL_FUZZ_TOOL)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "Commands.h"
#include "ToolSupport.h"
#endif

namespace sandrel::fuzz {
namespace {

// A view of the input that neither copies nor owns the bytes.
class InputFile final : public test::ByteSource {
public:
  InputFile(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void *out, size_t length) const override {
    // The length is compared with what is left behind the offset, because offset + length could
    // wrap round for a huge offset. With 100 bytes, offset 96 and length 4 pass, while length 5
    // fails without a byte being copied.
    if (offset > size_ || length > size_ - offset) {
      return false;
    }
    // An empty input may come with a null pointer, which memcpy must not be given even for length
    // 0.
    if (length != 0) {
      std::memcpy(out, data_ + offset, length);
    }
    return true;
  }

private:
  const uint8_t *data_;
  size_t size_;
};

// Set once by RunSubcommandsToo and not cleared again in this program run.
bool subcommands = false;

#if defined(SANDREL_FUZZ_TOOL)
/// The input as a file whose name is not UTF-8, as the subcommands read it.
const std::string &InputPath() {
  // The process id keeps fuzzers that run side by side from overwriting each other's input. Being
  // static, the path is built once and reused for each input.
  static const std::string path =
      (std::filesystem::temp_directory_path() /
       ("sandrel-fuzz-" + std::to_string(getpid()) + "-\xFF\xFE.avi"))
          .string();
  return path;
}

/// Runs a subcommand with its output caught in memory.
std::string Run(int &exitCode, const std::function<int()> &command) {
  char *text = nullptr;
  size_t length = 0;
  std::FILE *out = open_memstream(&text, &length);
  sandrel::tool::SetOut(out);
  exitCode = command();
  sandrel::tool::SetOut(nullptr);
  // open_memstream gives text and length their final values only when the stream is flushed or
  // closed, so both are read after this call. The buffer belongs to the caller and is freed once
  // it was copied into the string.
  std::fclose(out);
  std::string caught(text, length);
  std::free(text);
  return caught;
}

/// inspect, check and markers in every format on the input: none may fail
/// to print what it promises, whatever the file holds.
void RunSubcommands(const uint8_t *data, size_t size, uint64_t errors,
                    std::vector<std::string> &violations) {
  const std::string &path = InputPath();
  {
    // Opening with "wb" empties the file, so nothing of a longer earlier input stays behind the
    // new bytes.
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
      return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  // The reasons for unreadable files are not wanted here.
  static std::FILE *const discard = std::fopen("/dev/null", "w");
  sandrel::tool::SetErr(discard);
  const auto object = [&](const std::string &what, const std::string &text) {
    // With exceptions turned off, text that does not parse gives a discarded value, which is no
    // object either and is reported the same way.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
      violations.push_back(what + " printed no JSON object");
    return json;
  };
  int code = 0;
  for (const bool chunks : {false, true}) {
    const std::string what =
        chunks ? "inspect --json --chunks" : "inspect --json";
    const std::string text = Run(
        code, [&] { return sandrel::tool::InspectFile(path, true, chunks); });
    // Only exit code 0 promises JSON here; 2 is accepted without a look at the output, and other
    // codes are violations.
    if (code == 0) {
      const auto json = object(what, text);
      if (json.is_object() && json.value("schemaVersion", 0) != 1)
        violations.push_back(what + " has no schemaVersion 1");
    } else if (code != 2) {
      violations.push_back(what + " exit code " + std::to_string(code));
    }
  }
  Run(code, [&] { return sandrel::tool::InspectFile(path, false, false); });
  if (code != 0 && code != 2)
    violations.push_back("inspect exit code " + std::to_string(code));
  // check --json always prints an object, which agrees with the checker.
  const std::string check =
      Run(code, [&] { return sandrel::tool::CheckFile(path, true); });
  const auto json = object("check --json", check);
  if (json.is_object()) {
    const bool readable = json.value("readable", false);
    if (readable && json.value("problemCount", uint64_t{0}) != errors)
      violations.push_back("check --json counts other problems than the "
                           "checker keeping every chunk");
    // A readable file must give 0 without problems and 1 with some, and an unreadable one 2. Three
    // errors in a readable file, for example, call for exit code 1 and a problemCount of 3.
    if (code != (readable ? (errors == 0 ? 0 : 1) : 2))
      violations.push_back("check exit code " + std::to_string(code));
  }
  for (const char *format : {"json", "ffmetadata", "webvtt", "mkv-chapters"}) {
    const std::string text =
        Run(code, [&] { return sandrel::tool::ExportMarkers(path, format); });
    if (code != 0 && code != 2)
      violations.push_back(std::string("markers --format ") + format +
                           " exit code " + std::to_string(code));
    if (code == 0 && std::string(format) == "json") {
      const auto json = object("markers", text);
      if (json.is_object() && json.value("schemaVersion", 0) != 1)
        violations.push_back("markers has no schemaVersion 1");
    }
  }
}
#endif

} // namespace

void RunSubcommandsToo() {
  subcommands = true;
}

ReaderScenarioResult RunReaderScenario(const uint8_t *data, size_t size) {
  ReaderScenarioResult result;
  const InputFile file(data, size);
  const test::avi::AviReport report = test::avi::CheckAviStructure(file);
  result.accepted = report.errors.empty();
#if defined(SANDREL_FUZZ_TOOL)
  if (subcommands)
    RunSubcommands(data, size, report.errorCount, result.violations);
#endif
  if (!result.accepted) {
    return result;
  }
  // What an accepted file's report must say of it.
  if (report.segments.empty() ||
      report.segments.front().form != test::avi::Fourcc("AVI ")) {
    result.violations.push_back("accepted a file without an 'AVI ' form");
  }
  for (const test::avi::SegmentInfo &segment : report.segments) {
    if (segment.end > size) {
      result.violations.push_back("accepted a segment that ends past the file");
    }
  }
  for (const test::avi::StreamInfo &stream : report.streams) {
    for (const test::avi::ChunkInfo &chunk : stream.chunks) {
      // The sum is formed in 64 bits, since a 32-bit size near 4 GiB would wrap. The 8 bytes are
      // the chunk's id and size fields ahead of its data: a chunk of 10 bytes at offset 100 needs
      // a file of at least 118 bytes.
      if (chunk.offset + 8 + uint64_t{chunk.size} > size) {
        result.violations.push_back("accepted a chunk that ends past the file");
      }
    }
  }
  if (!report.hasMainHeader) {
    result.violations.push_back("accepted a file without 'avih'");
  }
  return result;
}

} // namespace sandrel::fuzz
