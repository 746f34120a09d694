// The reader fuzzer's harness: any bytes, taken as a file, through the
// structure checker. The checker must not crash, and a file it accepts
// must be one its report describes consistently. Where the sandrel
// program's subcommands are built, inspect, check and markers in every
// format run on the input too (as a file whose name is not UTF-8): each
// must print what it promises, and check count what the checker counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sandrel::fuzz {

struct ReaderScenarioResult {
  std::vector<std::string> violations;
  bool accepted = false; ///< the checker found nothing wrong
};

ReaderScenarioResult RunReaderScenario(const uint8_t *data, size_t size);

/// From now on RunReaderScenario runs the subcommands too (when built).
void RunSubcommandsToo();

} // namespace sandrel::fuzz
