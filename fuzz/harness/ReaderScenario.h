// The reader fuzzer's harness: any bytes, taken as a file, through the
// structure checker. The checker must not crash, and a file it accepts
// must be one its report describes consistently.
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

} // namespace sandrel::fuzz
