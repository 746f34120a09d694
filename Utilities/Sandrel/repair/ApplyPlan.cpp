#include "ApplyPlan.h"

#include <algorithm>
#include <new>
#include <vector>

#include "RegionWrites.h"

namespace sandrel::repair {
namespace {

constexpr uint64_t kSlack = 4096;
// Where the first RIFF's form type lies in its header.
constexpr size_t kFormOffset = 8;
// The most bytes behind the new end that the undo keeps to put back; the
// rest of a longer torn tail (never a whole chunk) comes back as zeros.
constexpr uint64_t kLargestKeptCut = uint64_t{64} << 20;
// The unit in which a device may keep some writes and lose others.
constexpr uint64_t kPage = 4096;

struct Write {
  uint64_t offset = 0;
  const uint8_t *bytes = nullptr;
  size_t length = 0;
};

struct Bytes {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// One group of writes, made durable by a sync before the next one begins,
// and what puts the file back as it stood before the group.
struct Group {
  std::vector<Write> writes;
  /// The length the file is cut to before the writes; 0: none.
  uint64_t cutTo = 0;
  /// Undo: the length to restore first (0: none), the bytes to put back in
  /// order, the length to restore last (0: none).
  uint64_t lengthBefore = 0;
  std::vector<Bytes> restore;
  uint64_t lengthAfter = 0;
};

// Reads the bytes of [offset, offset + length) that the file holds, below
// fileSize; false when the read fails.
bool Keep(platform::File &file, uint64_t fileSize, uint64_t offset,
          size_t length, std::vector<Bytes> &into) {
  const uint64_t end = std::min<uint64_t>(offset + length, fileSize);
  if (offset >= end) {
    return true;
  }
  Bytes kept{offset, std::vector<uint8_t>(static_cast<size_t>(end - offset))};
  if (!file.Read(offset, kept.bytes.data(), kept.bytes.size())) {
    return false;
  }
  into.push_back(std::move(kept));
  return true;
}

// Whether the group changes the file at all.
bool Changes(const Group &group) {
  return group.cutTo != 0 ||
         std::any_of(group.writes.begin(), group.writes.end(),
                     [](const Write &write) { return write.length != 0; });
}

bool KeepAll(platform::File &file, uint64_t fileSize, Group &group) {
  for (const Write &write : group.writes) {
    if (!Keep(file, fileSize, write.offset, write.length, group.restore)) {
      return false;
    }
  }
  return true;
}

bool Carry(platform::File &file, const Group &group) {
  if (group.cutTo != 0 && !file.Truncate(group.cutTo)) {
    return false;
  }
  for (const Write &write : group.writes) {
    if (write.length != 0 &&
        !file.Write(write.offset, write.bytes, write.length)) {
      return false;
    }
  }
  return file.Sync();
}

// Puts back what the groups before `begun` wrote, the last first, each one
// durable before the one before it is put back: the file passes back
// through the states it passed on the way, each of which a power cut may
// leave and a later repair finishes. When a write or sync fails it stops
// there, in one of those states.
bool Undo(platform::File &file, const std::vector<Group> &groups,
          size_t begun) {
  for (size_t g = begun; g-- > 0;) {
    const Group &group = groups[g];
    if (!Changes(group)) {
      continue;
    }
    if (group.lengthBefore != 0 && !file.Truncate(group.lengthBefore)) {
      return false;
    }
    for (const Bytes &bytes : group.restore) {
      if (!file.Write(bytes.offset, bytes.bytes.data(), bytes.bytes.size())) {
        return false;
      }
    }
    if ((group.lengthAfter != 0 && !file.Truncate(group.lengthAfter)) ||
        !file.Sync()) {
      return false;
    }
  }
  return true;
}

ApplyResult Apply(platform::File &file, uint64_t fileSize,
                  const RepairPlan &plan, uint64_t &lacking) {
  RegionWrites region;
  if (!PlanRegionWrites(file, fileSize, plan.region, region)) {
    return ApplyResult::FailedUndone; // nothing written yet
  }
  uint64_t free = 0;
  const uint64_t needed = SpaceNeeded(plan, fileSize, region.Bytes());
  if (file.FreeSpace(free) && free < needed) {
    lacking = needed - free;
    return ApplyResult::NoRoom;
  }
  // In this order, each group durable before the next: the first bytes
  // behind the last whole chunk, up to the end of their page (from then on
  // a chunk header follows the last chunk, which keeps it whole whatever
  // becomes of the pages behind), and what the plan puts right among the
  // chunks kept (filler over damage, pad bytes, indexes of closed
  // segments); the rest of the tail, with the last segment's indexes; the
  // sizes that close the last segment; the torn tail cut off behind it; a
  // copy of the new head; the final header lists, which count what the
  // closed segments hold, and the first RIFF's size; the rest of the header
  // region and the copy cleared again; last the form type "AVI ". A power
  // cut never leaves the last chunk without a header behind it, lists
  // closed over what is not on the device, final header lists over open
  // segments or over stale bytes behind them, a head torn without a whole
  // copy beside it, or "AVI " over anything but the finished file.
  std::vector<Group> groups(8);
  // The tail's head ends at its page's end and never crosses it: a write
  // over two pages may reach the device in the second page alone, and bytes
  // there (over the lost page of a torn chunk the plan drops) would let the
  // repair taken up again take that chunk for whole. A chunk header cut by
  // the page's end is finished with the rest of the tail, once the first
  // part is durable.
  const size_t tailHead = static_cast<size_t>(std::min<uint64_t>(
      plan.tail.size(),
      (plan.tailOffset / kPage + 1) * kPage - plan.tailOffset));
  Group &tailHeader = groups[0];
  tailHeader.writes.push_back({plan.tailOffset, plan.tail.data(), tailHead});
  Group &tailRest = groups[1];
  tailRest.writes.push_back({plan.tailOffset + tailHead,
                             plan.tail.data() + tailHead,
                             plan.tail.size() - tailHead});
  Group &sizes = groups[2];
  for (const PlannedWrite &patch : plan.patches) {
    (patch.closes ? sizes : tailHeader)
        .writes.push_back(
            {patch.offset, patch.bytes.data(), patch.bytes.size()});
  }
  Group &cut = groups[3];
  Group &copy = groups[4];
  if (!region.copy.empty()) {
    copy.writes.push_back(
        {region.copyOffset, region.copy.data(), region.copy.size()});
  }
  Group &head = groups[5];
  head.writes.push_back(
      {region.head.offset, region.head.bytes, region.head.length});
  head.writes.push_back({0, plan.riffHeader.data(), kFormOffset});
  Group &rest = groups[6];
  rest.writes.push_back(
      {region.rest.offset, region.rest.bytes, region.rest.length});
  rest.writes.push_back({region.copyCleared.offset, region.copyCleared.bytes,
                         region.copyCleared.length});
  Group &form = groups[7];
  form.writes.push_back({kFormOffset, plan.riffHeader.data() + kFormOffset,
                         plan.riffHeader.size() - kFormOffset});
  for (Group &group : groups) {
    if (!KeepAll(file, fileSize, group)) {
      return ApplyResult::FailedUndone; // nothing written yet
    }
  }

  // The file's length along the way, and how the undo restores it.
  uint64_t length = fileSize;
  for (Group *group : {&tailHeader, &tailRest, &sizes}) {
    uint64_t grown = length;
    for (const Write &write : group->writes) {
      grown = std::max(grown, write.offset + write.length);
    }
    group->lengthAfter = grown != length ? length : 0;
    length = grown;
  }
  if (length != plan.newSize) {
    cut.cutTo = plan.newSize;
    cut.lengthBefore = length;
    if (plan.newSize < fileSize) {
      const uint64_t kept =
          std::min<uint64_t>(fileSize - plan.newSize, kLargestKeptCut);
      if (!Keep(file, fileSize, plan.newSize, static_cast<size_t>(kept),
                cut.restore)) {
        return ApplyResult::FailedUndone;
      }
    }
  }
  // Undone, the copy's place holds the copy again before the head goes
  // back.
  if (!region.copy.empty()) {
    rest.restore.push_back({region.copyOffset, region.copy});
  }

  for (size_t g = 0; g < groups.size(); ++g) {
    if (Changes(groups[g]) && !Carry(file, groups[g])) {
      return Undo(file, groups, g + 1) ? ApplyResult::FailedUndone
                                       : ApplyResult::Failed;
    }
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

ApplyResult ApplyRepairPlan(platform::File &file, uint64_t fileSize,
                            const RepairPlan &plan, uint64_t &lacking) {
  try {
    return Apply(file, fileSize, plan, lacking);
  } catch (const std::bad_alloc &) {
    return ApplyResult::FailedUndone;
  }
}

} // namespace sandrel::repair
