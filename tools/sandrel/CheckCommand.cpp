// sandrel check FILE: reads the whole file's structure (every size and pad
// byte, the filler, 'idx1', the super indexes and standard index chunks
// against the data chunks, that every data chunk is indexed, and the
// streams' lengths against their chunks) and prints each problem with its
// position and code. It tells an unfinished recording (and the repair that
// finishes it), a finished file cut short and a damaged one apart. Memory
// stays bounded whatever the number of chunks. Exit 0 valid (warnings
// allowed), 1 invalid, 2 when the file cannot be read or is no AVI file.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "FileCommand.h"
#include "JsonParts.h"
#include "ToolSupport.h"

namespace sandrel::tool {
namespace {

struct CheckOptions {
  std::string path;
  bool json = false;
};

std::string RepairCommand(const std::string &path) {
  return "sandrel repair " + ShellQuoted(path);
}

// Every key a check object holds, in its order, whatever the file: those
// that do not apply are null (error, repair) or empty.
Json CheckJson(const CheckOptions &options, bool readable, bool valid,
               const std::string &state) {
  Json out;
  out["schemaVersion"] = kSchemaVersion;
  out["file"] = options.path;
  out["readable"] = readable;
  out["error"] = nullptr;
  out["valid"] = valid;
  out["state"] = state;
  out["segments"] = 0;
  out["streams"] = 0;
  out["dataChunks"] = 0;
  out["repair"] = nullptr;
  out["missingBytes"] = 0;
  out["problemCount"] = 0;
  out["problems"] = Json::array();
  out["warningCount"] = 0;
  out["warnings"] = Json::array();
  return out;
}

int PrintUnreadable(const CheckOptions &options, const std::string &why,
                    const std::string &code) {
  if (options.json) {
    Json out = CheckJson(options, false, false, "unreadable");
    out["error"] = why;
    out["problemCount"] = 1;
    out["problems"] = ProblemsJson({why}, {0}, {code});
    std::fprintf(Out(), "%s\n", (Dump(out)).c_str());
  }
  return kUnreadable;
}

int RunCheck(const CheckOptions &options) {
  std::string why;
  std::string code;
  const auto file =
      OpenAvi(options.path, "check", &why, options.json, &code);
  if (!file)
    return PrintUnreadable(options, why, code);
  avi::AviReport report;
  {
    ProgressSource progress(*file);
    report = avi::ReadAvi(progress, {.keepChunks = false});
  }
  uint64_t chunks = 0;
  for (const avi::StreamInfo &stream : report.streams)
    chunks += stream.walkedChunks;
  const bool valid = report.errorCount == 0;
  const std::string state = FileState(report);
  if (options.json) {
    Json out = CheckJson(options, true, valid, state);
    out["segments"] = report.segments.size();
    out["streams"] = report.streams.size();
    out["dataChunks"] = chunks;
    if (report.unfinished)
      out["repair"] = RepairCommand(options.path);
    if (report.truncated)
      out["missingBytes"] = report.missingBytes;
    out["problemCount"] = report.errorCount;
    out["problems"] =
        ProblemsJson(report.errors, report.errorOffsets, report.errorCodes);
    out["warningCount"] = report.warningCount;
    out["warnings"] = ProblemsJson(report.warnings, report.warningOffsets,
                                   report.warningCodes);
    std::fprintf(Out(), "%s\n", (Dump(out)).c_str());
    return valid ? kValid : kInvalid;
  }
  const std::string name = Utf8(options.path);
  for (size_t k = 0; k < report.errors.size(); ++k) {
    std::fprintf(Out(), "%s: at %s: %s [%s]\n", name.c_str(),
                 Hex(report.errorOffsets[k]).c_str(),
                 Utf8(report.errors[k]).c_str(), report.errorCodes[k].c_str());
  }
  for (size_t k = 0; k < report.warnings.size(); ++k) {
    std::fprintf(Out(), "%s: warning at %s: %s [%s]\n", name.c_str(),
                 Hex(report.warningOffsets[k]).c_str(),
                 Utf8(report.warnings[k]).c_str(),
                 report.warningCodes[k].c_str());
  }
  std::string warnings;
  if (report.warningCount > 0)
    warnings = ", " + Plural(report.warningCount, "warning");
  if (report.unfinished) {
    std::fprintf(Out(),
                 "%s: unfinished recording; to finish it run\n  %s\n"
                 "(or '%s -o COPY' to leave this file as it is)\n",
                 name.c_str(), Utf8(RepairCommand(options.path)).c_str(),
                 Utf8(RepairCommand(options.path)).c_str());
  } else if (report.truncated) {
    std::fprintf(Out(),
                 "%s: invalid (%s: a finished file cut short, %s missing)\n",
                 name.c_str(), Plural(report.errorCount, "problem").c_str(),
                 Plural(report.missingBytes, "byte").c_str());
  } else if (valid) {
    std::fprintf(Out(), "%s: valid (%s, %s in %s%s)\n", name.c_str(),
                 Plural(report.segments.size(), "segment").c_str(),
                 Plural(chunks, "data chunk").c_str(),
                 Plural(report.streams.size(), "stream").c_str(),
                 warnings.c_str());
  } else {
    const std::string listed =
        report.errorCount > report.errors.size()
            ? ", the first " + std::to_string(report.errors.size()) + " listed"
            : "";
    std::fprintf(Out(), "%s: invalid (%s%s%s)\n", name.c_str(),
                 Plural(report.errorCount, "problem").c_str(), listed.c_str(),
                 warnings.c_str());
  }
  return valid ? kValid : kInvalid;
}

} // namespace

int CheckFile(const std::string &path, bool json) {
  return RunCheck({path, json});
}

void RegisterCheckCommand(CLI::App &program, int &exitCode) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App *command = AddFileCommand(
      program, "check",
      "Checks the whole structure of an AVI file and prints each problem "
      "with its offset and code; warnings name what readers tolerate. An "
      "unfinished recording is told from a finished file cut short and "
      "from a damaged one. Exit code 0: valid, 1: invalid, 2: unreadable "
      "or not an AVI file.",
      "The AVI file", options, RunCheck, exitCode);
  command->add_flag("--json", options->json,
                    "Print the result as one JSON object (also for a file "
                    "that cannot be read)");
}

} // namespace sandrel::tool
