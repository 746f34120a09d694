// libFuzzer target: writer call sequences decoded from the input (see
// harness/WriterScenario.h); any broken rule aborts the run.
#include <cstdio>
#include <cstdlib>

#include "harness/WriterScenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const sandrel::fuzz::WriterScenarioResult result =
      sandrel::fuzz::RunWriterScenario(data, size);
  if (!result.violations.empty()) {
    for (const std::string &violation : result.violations) {
      std::fprintf(stderr, "writer_fuzzer: %s\n", violation.c_str());
    }
    std::abort();
  }
  return 0;
}
