// libFuzzer target: the input taken as a file, through the structure
// checker and the sandrel program's inspect, check and markers (see
// harness/ReaderScenario.h).
#include <cstdio>
#include <cstdlib>

#include "harness/ReaderScenario.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sandrel::fuzz::RunSubcommandsToo();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const sandrel::fuzz::ReaderScenarioResult result =
      sandrel::fuzz::RunReaderScenario(data, size);
  if (!result.violations.empty()) {
    for (const std::string &violation : result.violations) {
      std::fprintf(stderr, "reader_fuzzer: %s\n", violation.c_str());
    }
    std::abort();
  }
  return 0;
}
