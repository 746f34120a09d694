// Carries out a repair plan on a file, in an order that keeps the file
// repairable at every step, and undoes what it wrote when a step fails.
#pragma once

#include <cstdint>

#include "../platform/File.h"
#include "RepairPlan.h"

namespace sandrel::repair {

enum class ApplyResult { Applied, NoRoom, Failed, FailedUndone };

/// Bytes the volume must still give the file for the plan: what it grows
/// by, and the regionBytes of the header region it writes, which may lie in
/// a hole the writer skipped over, with one block of slack. Bytes written
/// over the torn tail take no new room.
uint64_t SpaceNeeded(const RepairPlan &plan, uint64_t fileSize,
                     uint64_t regionBytes);

/// Writes the tail behind the last whole chunk, the size fields, the header
/// region (the part that differs from the file) and the first RIFF's size,
/// cuts the file at its new end and syncs; then writes the form type "AVI "
/// as the last change and syncs again. At a power cut the file holds its
/// bytes from before, or the repaired ones, or a mix that a later repair
/// finishes the same way. When the volume reports less free space than
/// SpaceNeeded, it writes nothing and returns NoRoom. When a write or a
/// sync fails, the bytes it had overwritten are put back and the file's
/// length restored, and that is synced: FailedUndone. When even that fails
/// (Failed), the file is left as after one of the earlier steps, each of
/// which a later repair finishes the same way.
ApplyResult ApplyRepairPlan(platform::File &file, uint64_t fileSize,
                            const RepairPlan &plan, uint64_t &lacking);

} // namespace sandrel::repair
