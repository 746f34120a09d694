// What finishing an unfinished file takes: the bytes to append behind the
// last whole chunk, the sizes to patch, the header region and the first
// RIFF's header, all worked out before anything is written.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "FileModel.h"
#include "SandrelRepair.h"

namespace sandrel::repair {

struct PlannedWrite {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
  /// A size that closes a list or RIFF of the last segment: it goes to the
  /// file once what it closes over is on the device.
  bool closes = false;
};

struct RepairPlan {
  /// Written at tailOffset, behind the last whole chunk: its pad byte, the
  /// last segment's indexes. The file then ends at newSize.
  uint64_t tailOffset = 0;
  std::vector<uint8_t> tail;
  uint64_t newSize = 0;
  /// Size fields of the last segment ('rec ', 'movi', its RIFF) and the ids
  /// of chunks that no stream list describes, inside the part of the file
  /// that is kept.
  std::vector<PlannedWrite> patches;
  /// Written at offset 12: the whole header region up to the 'movi' list.
  std::vector<uint8_t> region;
  /// Written at offset 0, last.
  std::array<uint8_t, 12> riffHeader{};

  // For the report.
  uint32_t segments = 0;
  std::array<uint32_t, SANDREL_REPAIR_MAX_STREAMS> chunksKept{};
  uint64_t bytesDropped = 0;
  /// The damaged spans kept as "JUNK" inside the data, in file order, with
  /// the chunks kept behind each.
  struct Span {
    uint64_t offset = 0;
    uint64_t bytes = 0;
    uint32_t chunksBehind = 0;
  };
  std::vector<Span> spans;
};

enum class PlanResult { Planned, Damaged, OutOfMemory };

/// Works out the plan for a file of fileSize bytes whose header region and
/// segments have been read.
PlanResult MakeRepairPlan(const ProvisionalHeader &header,
                          const std::vector<Segment> &segments,
                          uint64_t fileSize, RepairPlan &plan);

} // namespace sandrel::repair
