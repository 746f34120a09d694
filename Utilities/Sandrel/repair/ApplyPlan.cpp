#include "ApplyPlan.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace sandrel::repair {
namespace {

constexpr uint64_t kSlack = 4096;
// Where the first RIFF's form type lies in its header.
constexpr size_t kFormOffset = 8;

struct Saved {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
  bool form = false; ///< the first RIFF's form type
};

class UndoLog {
public:
  UndoLog(RepairFile &file, uint64_t fileSize)
      : file_(file), fileSize_(fileSize) {}

  // Keeps the bytes of the file that a write of length bytes at offset
  // will replace; false when they cannot be read. The form type's bytes
  // (form) are put back only once its write was made.
  bool Keep(uint64_t offset, size_t length, bool form = false) {
    const uint64_t end = std::min<uint64_t>(offset + length, fileSize_);
    if (offset >= end) {
      return true;
    }
    Saved saved{offset,
                std::vector<uint8_t>(static_cast<size_t>(end - offset)),
                form};
    if (!file_.Read(offset, saved.bytes.data(), saved.bytes.size())) {
      return false;
    }
    saved_.push_back(std::move(saved));
    return true;
  }

  // Puts the kept bytes back, then the file's length, and syncs. A form
  // type written goes back first and is durable before the rest is put
  // back: a file that says "AVI " never holds anything but the repaired
  // bytes. When a write or sync fails it stops there: the file then stands
  // as after an earlier step of the repair, which a later repair finishes
  // alike.
  bool Undo(bool formWritten) {
    for (const Saved &saved : saved_) {
      if (saved.form && formWritten &&
          (!file_.Write(saved.offset, saved.bytes.data(), saved.bytes.size()) ||
           !file_.Sync())) {
        return false;
      }
    }
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
      if (!saved->form && !file_.Write(saved->offset, saved->bytes.data(),
                                       saved->bytes.size())) {
        return false;
      }
    }
    return file_.Truncate(fileSize_) && file_.Sync();
  }

private:
  RepairFile &file_;
  uint64_t fileSize_;
  std::vector<Saved> saved_;
};

// The part of the header region that differs from what the file holds:
// only that is written, so bytes already right (the filler's zeros above
// all, which may lie in a hole) take no room.
bool ChangedSpan(RepairFile &file, const std::vector<uint8_t> &region,
                 size_t &first, size_t &length) {
  std::vector<uint8_t> old(region.size());
  if (!region.empty() && !file.Read(12, old.data(), old.size())) {
    return false;
  }
  // Block by block, so that a region of many megabytes compares fast.
  constexpr size_t kBlock = 4096;
  const size_t size = region.size();
  auto differs = [&](size_t at, size_t count) {
    return std::memcmp(region.data() + at, old.data() + at, count) != 0;
  };
  first = 0;
  while (first < size && !differs(first, std::min(kBlock, size - first))) {
    first += std::min(kBlock, size - first);
  }
  while (first < size && region[first] == old[first]) {
    ++first;
  }
  if (first == size) {
    length = 0;
    return true;
  }
  size_t end = size;
  while (end - first > kBlock && !differs(end - kBlock, kBlock)) {
    end -= kBlock;
  }
  while (region[end - 1] == old[end - 1]) {
    --end;
  }
  length = end - first;
  return true;
}

ApplyResult Apply(RepairFile &file, uint64_t fileSize, const RepairPlan &plan,
                  uint64_t &lacking) {
  size_t first = 0;
  size_t changed = 0;
  if (!ChangedSpan(file, plan.region, first, changed)) {
    return ApplyResult::FailedUndone; // nothing written yet
  }
  uint64_t free = 0;
  const uint64_t needed = SpaceNeeded(plan, fileSize, changed);
  if (file.FreeSpace(free) && free < needed) {
    lacking = needed - free;
    return ApplyResult::NoRoom;
  }
  struct Step {
    uint64_t offset;
    const uint8_t *bytes;
    size_t length;
  };
  // Everything but the form type first: the data behind the last whole
  // chunk with the indexes, the sizes, the header region, the first RIFF's
  // size.
  std::vector<Step> steps;
  steps.push_back({plan.tailOffset, plan.tail.data(), plan.tail.size()});
  for (const PlannedWrite &patch : plan.patches) {
    steps.push_back({patch.offset, patch.bytes.data(), patch.bytes.size()});
  }
  steps.push_back({12 + first, plan.region.data() + first, changed});
  steps.push_back({0, plan.riffHeader.data(), kFormOffset});
  const Step form{kFormOffset, plan.riffHeader.data() + kFormOffset,
                  plan.riffHeader.size() - kFormOffset};

  UndoLog undo(file, fileSize);
  for (const Step &step : steps) {
    if (step.length != 0 && !undo.Keep(step.offset, step.length)) {
      return ApplyResult::FailedUndone; // nothing written yet
    }
  }
  if (!undo.Keep(form.offset, form.length, true)) {
    return ApplyResult::FailedUndone;
  }
  bool formWritten = false;
  auto failed = [&] {
    return undo.Undo(formWritten) ? ApplyResult::FailedUndone
                                  : ApplyResult::Failed;
  };
  for (const Step &step : steps) {
    if (step.length != 0 && !file.Write(step.offset, step.bytes, step.length)) {
      return failed();
    }
  }
  // All of that is on the device before "AVI " says the file is finished,
  // and "AVI " before the repair says so.
  if (!file.Truncate(plan.newSize) || !file.Sync()) {
    return failed();
  }
  formWritten = true;
  if (!file.Write(form.offset, form.bytes, form.length) || !file.Sync()) {
    return failed();
  }
  return ApplyResult::Applied;
}

} // namespace

uint64_t SpaceNeeded(const RepairPlan &plan, uint64_t fileSize,
                     uint64_t regionBytes) {
  const uint64_t growth = plan.newSize > fileSize ? plan.newSize - fileSize : 0;
  const uint64_t needed = growth + regionBytes;
  return needed == 0 ? 0 : needed + kSlack;
}

ApplyResult ApplyRepairPlan(RepairFile &file, uint64_t fileSize,
                            const RepairPlan &plan, uint64_t &lacking) {
  try {
    return Apply(file, fileSize, plan, lacking);
  } catch (const std::bad_alloc &) {
    return ApplyResult::FailedUndone;
  }
}

} // namespace sandrel::repair
