// The subcommands that only read a file, callable without a command line
// (the reader fuzzer runs them on every input). Each prints to Out() and
// returns the exit code the program would.
#pragma once

#include <string>

namespace sandrel::tool {

int InspectFile(const std::string &path, bool json, bool chunks);
int CheckFile(const std::string &path, bool json);
int ExportMarkers(const std::string &path, const std::string &format,
                  const std::string &timeBase = "1/1000");

} // namespace sandrel::tool
