// sandrel check FILE: reads the whole file's structure (every size and pad
// byte, the filler, 'idx1', the super indexes and standard index chunks
// against the data chunks, and that every data chunk is indexed) and
// prints each problem with its position. Exit 0 valid, 1 invalid, 2 when
// the file cannot be read or is no AVI file.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "ToolSupport.h"

namespace sandrel::tool {
namespace {

struct CheckOptions {
  std::string path;
  bool json = false;
};

int RunCheck(const CheckOptions &options) {
  const auto file = OpenAvi(options.path, "check");
  if (!file)
    return kUnreadable;
  avi::AviReport report;
  {
    ProgressSource progress(*file);
    report = avi::CheckAviStructure(progress);
  }
  uint64_t chunks = 0;
  for (const avi::StreamInfo &stream : report.streams)
    chunks += stream.chunks.size();
  const bool valid = report.errors.empty();
  if (options.json) {
    nlohmann::ordered_json out;
    out["file"] = options.path;
    out["valid"] = valid;
    out["segments"] = report.segments.size();
    out["dataChunks"] = chunks;
    auto &problems = out["problems"] = nlohmann::ordered_json::array();
    for (size_t k = 0; k < report.errors.size(); ++k) {
      problems.push_back(
          {{"offset", report.errorOffsets[k]}, {"message", report.errors[k]}});
    }
    std::cout << out.dump(2) << '\n';
  } else if (valid) {
    std::printf("%s: valid (%zu segment%s, %llu data chunks in %zu "
                "streams)\n",
                options.path.c_str(), report.segments.size(),
                report.segments.size() == 1 ? "" : "s",
                static_cast<unsigned long long>(chunks), report.streams.size());
  } else {
    for (size_t k = 0; k < report.errors.size(); ++k) {
      std::printf("%s: at %s: %s\n", options.path.c_str(),
                  Hex(report.errorOffsets[k]).c_str(),
                  report.errors[k].c_str());
    }
    std::printf("%s: invalid (%zu problem%s)\n", options.path.c_str(),
                report.errors.size(), report.errors.size() == 1 ? "" : "s");
  }
  return valid ? kValid : kInvalid;
}

} // namespace

void RegisterCheckCommand(CLI::App &program, int &exitCode) {
  auto *command = program.add_subcommand(
      "check", "Checks the whole structure of an AVI file and prints each "
               "problem with its offset. Exit code 0: valid, 1: invalid, 2: "
               "unreadable or not an AVI file.");
  auto options = std::make_shared<CheckOptions>();
  command->add_option("FILE", options->path, "The AVI file")->required();
  command->add_flag("--json", options->json, "Print the result as JSON");
  command->callback([options, &exitCode] { exitCode = RunCheck(*options); });
}

} // namespace sandrel::tool
