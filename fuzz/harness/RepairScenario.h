// The repair fuzzer's harness: any bytes, taken as an unfinished recording,
// repaired in place in memory. The repair must not crash, must return one
// of its statuses, must leave a file it refuses exactly as it was, and a
// file it reports repaired must be one the structure checker accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sandrel::fuzz {

struct RepairScenarioResult {
  std::vector<std::string> violations;
  int32_t status = -1; ///< what the repair returned
};

RepairScenarioResult RunRepairScenario(const uint8_t *data, size_t size);

} // namespace sandrel::fuzz
