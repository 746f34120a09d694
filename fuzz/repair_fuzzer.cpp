// libFuzzer target: the input taken as an unfinished recording, repaired in
// memory (see harness/RepairScenario.h); any broken rule aborts the run.
#include <cstdio>
#include <cstdlib>

#include "harness/RepairScenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const sandrel::fuzz::RepairScenarioResult result =
      sandrel::fuzz::RunRepairScenario(data, size);
  if (!result.violations.empty()) {
    for (const std::string &violation : result.violations) {
      std::fprintf(stderr, "repair_fuzzer: %s\n", violation.c_str());
    }
    std::abort();
  }
  return 0;
}
