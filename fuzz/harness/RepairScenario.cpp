/*
 * Runs the repair once on the input bytes held as an in-memory file, then lets the returned status
 * choose the check: the structure checker for a repaired file, a byte comparison with the input
 * for a refused one. Broken expectations are collected as text, so one run can report several.
 */
#include "RepairScenario.h"

#include "SandrelRepair.h"
#include "support/CrashJournal.h"
#include "support/avi/AviStructure.h"

namespace sandrel::fuzz {

RepairScenarioResult RunRepairScenario(const uint8_t *data, size_t size) {
  constexpr const char *kPath = "/memory/input.avi";
  RepairScenarioResult result;
  test::SparseFile input;
  input.Write(0, data, size);
  test::MemoryRepairFiles files;
  const auto entry = files.Put(kPath, input);
  SandrelRepairReport report{};
  result.status = test::RepairIn(files, kPath, nullptr, &report);
  // Bound after the repair has run, so the checks below read its outcome, while input stays as the
  // reference for the comparison.
  const test::SparseFile &file = *entry->file;
  if (report.status != result.status) {
    result.violations.push_back("the report's status differs from the result");
  }
  switch (result.status) {
  case SANDREL_REPAIR_REPAIRED: {
    const test::avi::AviReport checked = test::avi::CheckAviStructure(file);
    // The repair keeps the chunks as the writer took them: a chunk size
    // its format rules out is the input's, not the repair's.
    size_t listed = 0;
    // Skipped "data-size" errors don't count towards the limit: three of them followed by ten
    // others still give eight violations. errors and errorCodes are read in parallel by the same
    // index.
    for (size_t e = 0; e < checked.errors.size() && listed < 8; ++e) {
      if (checked.errorCodes[e] != "data-size") {
        result.violations.push_back("repaired, but the checker says: " +
                                    checked.errors[e]);
        ++listed;
      }
    }
    if (report.fileSize != file.Size()) {
      result.violations.push_back("the report gives the repaired file " +
                                  std::to_string(report.fileSize) +
                                  " bytes, it has " +
                                  std::to_string(file.Size()));
    }
    return result;
  }
  case SANDREL_REPAIR_ALREADY_FINISHED:
  case SANDREL_REPAIR_NOT_OURS:
  case SANDREL_REPAIR_DAMAGED:
  case SANDREL_REPAIR_TRUNCATED:
    if (const auto at = file.FirstDifference(input)) {
      result.violations.push_back("the repair refused the file (status " +
                                  std::to_string(result.status) +
                                  ") but changed it at " + std::to_string(*at));
    }
    return result;
  // A status without a case above lands here, so a new one is reported until it gets its own
  // check.
  default:
    // Memory neither fails nor runs out of room.
    result.violations.push_back("the repair returned " +
                                std::to_string(result.status) + " (" +
                                SandrelRepairStatusText(result.status) + ")");
    return result;
  }
}

} // namespace sandrel::fuzz
