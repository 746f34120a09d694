// The repair files in force.
#include "RepairIo.h"

namespace sandrel::repair {
namespace {

RepairFiles *active = nullptr;

} // namespace

RepairFiles &ActiveRepairFiles() {
  return active != nullptr ? *active : PlatformRepairFiles();
}

RepairFiles *UseRepairFiles(RepairFiles *files) {
  RepairFiles *previous = active;
  active = files;
  return previous;
}

} // namespace sandrel::repair
