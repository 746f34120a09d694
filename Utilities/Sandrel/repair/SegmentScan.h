// Walks the RIFF segments of an unfinished file: the whole data chunks of
// each 'movi' list, the standard index chunks and 'idx1' behind them, and
// whether the segment was closed by a rollover.
#pragma once

#include <cstdint>
#include <vector>

#include "FileModel.h"
#include "../platform/File.h"
#include "SandrelRepair.h"

namespace sandrel::repair {

struct ScanProgress {
  SandrelRepairProgress callback = nullptr;
  void *context = nullptr;
  uint64_t total = 0;
};

/// Reads the segments behind the header region. Stops at the first segment
/// that is not followed by another; its data chunks end where the file no
/// longer holds a whole chunk. A chunk counts as whole when its header and
/// data lie in the file and either the file ends right behind it or the
/// bytes behind it begin a chunk header; a chunk whose size reads 0 at the
/// very end of the file is not counted (its header may be that of a chunk
/// whose data never arrived). False when a read fails.
bool ScanSegments(platform::File &file, uint64_t fileSize,
                  const ProvisionalHeader &region, const ScanProgress &progress,
                  std::vector<Segment> &segments);

} // namespace sandrel::repair
