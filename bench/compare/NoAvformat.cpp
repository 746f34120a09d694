// Built in place of the peer when libavformat is not installed.
#include "Workload.h"

namespace sandrel::bench {

bool HaveAvformat() {
  return false;
}

RunResult RunAvformat(const Workload &) {
  RunResult run;
  run.error = "built without libavformat";
  return run;
}

} // namespace sandrel::bench
