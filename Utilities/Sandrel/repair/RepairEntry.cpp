// SandrelRepairFile: opens the file (or copies it to the output path),
// reads it, plans the repair and carries it out.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "SandrelRepair.h"
#include "../format/ChunkIds.h"
#include "ApplyPlan.h"
#include "HeaderRegionRead.h"
#include "KeyFrames.h"
#include "LittleEndian.h"
#include "../platform/FileSystem.h"
#include "RepairOn.h"
#include "RepairPlan.h"
#include "SegmentScan.h"

using namespace sandrel::repair;
namespace platform = sandrel::platform;

namespace {

constexpr size_t kCopyBlock = size_t{1} << 20;

struct Job {
  const char *path;
  const char *output;
  SandrelRepairReport report{};
  ScanProgress progress;
};

// "JUNQ", or a mix of it and "AVI " byte by byte: Close's last write, of
// the first RIFF's header, was cut short.
bool UnfinishedForm(const uint8_t *form) {
  uint8_t unfinished[4];
  uint8_t finished[4];
  Put32(unfinished, sandrel::format::kUnfinished);
  Put32(finished, sandrel::format::kAviForm);
  for (int i = 0; i < 4; ++i) {
    if (form[i] != unfinished[i] && form[i] != finished[i]) {
      return false;
    }
  }
  return true;
}

int32_t Finish(Job &job, int32_t status) {
  job.report.status = status;
  return status;
}

// An output that could not be finished is removed, not left half written.
int32_t FailOutput(Job &job, platform::FileSystem &files,
                   std::unique_ptr<platform::File> &output, int32_t status) {
  output.reset();
  files.Remove(platform::FilePath::Utf8(job.output));
  return Finish(job, status);
}

// Copies the first length bytes of from into to.
bool CopyPrefix(platform::File &from, platform::File &to, uint64_t length,
                const ScanProgress &progress) {
  std::vector<uint8_t> block(kCopyBlock);
  for (uint64_t at = 0; at < length;) {
    const size_t take =
        static_cast<size_t>(std::min<uint64_t>(block.size(), length - at));
    if (!from.Read(at, block.data(), take) ||
        !to.Write(at, block.data(), take)) {
      return false;
    }
    at += take;
    if (progress.callback != nullptr) {
      progress.callback(at, length, progress.context);
    }
  }
  return true;
}

// Whether outputPath names the file source has open: the same file under
// another name, a hard link, a symbolic link, or the very same path.
bool NamesSource(platform::FileSystem &files, platform::File &source,
                 const char *outputPath) {
  std::unique_ptr<platform::File> output =
      files.OpenExisting(platform::FilePath::Utf8(outputPath), false);
  platform::FileIdentity sourceIdentity;
  platform::FileIdentity outputIdentity;
  return output && source.Identity(sourceIdentity) &&
         output->Identity(outputIdentity) && sourceIdentity == outputIdentity;
}

// Whether a finished file is shorter than its RIFF sizes say: the first
// RIFF, or one behind it, runs past the end of the file.
bool CutShort(platform::File &file, uint64_t size, bool &cut) {
  cut = false;
  for (uint64_t at = 0; at + 8 <= size;) {
    uint8_t head[8];
    if (!file.Read(at, head, sizeof head)) {
      return false;
    }
    if (Get32(head) != sandrel::format::kRiff) {
      return true; // no further segment: what follows is not ours to judge
    }
    if (Get32(head + 4) == UINT32_MAX) {
      // The size a writer streaming to a pipe leaves: the RIFF runs to the
      // end of the file, as readers take it.
      return true;
    }
    const uint64_t end = at + 8 + Get32(head + 4);
    if (end > size) {
      cut = true;
      return true;
    }
    at = end + (end & 1);
  }
  return true;
}

// A finished file asked for under another name: copied there whole.
int32_t CopyFinished(Job &job, platform::FileSystem &files,
                     platform::File &source, uint64_t size) {
  std::unique_ptr<platform::File> output =
      files.Create(platform::FilePath::Utf8(job.output));
  if (!output) {
    return Finish(job, SANDREL_REPAIR_IO_ERROR);
  }
  uint64_t free = 0;
  if (output->FreeSpace(free) && free < size) {
    job.report.bytesNeeded = size - free;
    return FailOutput(job, files, output, SANDREL_REPAIR_NO_ROOM);
  }
  // The copy and its name are on the device before it is reported done.
  if (!CopyPrefix(source, *output, size, job.progress) || !output->Sync() ||
      !files.SyncEntry(platform::FilePath::Utf8(job.output))) {
    return FailOutput(job, files, output, SANDREL_REPAIR_IO_ERROR);
  }
  return Finish(job, SANDREL_REPAIR_ALREADY_FINISHED);
}

// Opens the file to repair, for writing when it is repaired in place. An
// output that is the input would empty the recording, when created, before
// it is read: the repair is done in place instead.
std::unique_ptr<platform::File> OpenSource(Job &job,
                                           platform::FileSystem &files) {
  std::unique_ptr<platform::File> source = files.OpenExisting(
      platform::FilePath::Utf8(job.path), job.output == nullptr);
  if (source && job.output != nullptr &&
      NamesSource(files, *source, job.output)) {
    source.reset();
    job.output = nullptr;
    source = files.OpenExisting(platform::FilePath::Utf8(job.path), true);
  }
  return source;
}

// Judges the file by its first RIFF's header. A file that is not ours, one
// that is finished (copied whole to the output when one is asked for) or
// finished but cut short ends the job here, with its status; nothing when
// it is an unfinished recording to repair.
std::optional<int32_t> SettleByRiffHeader(Job &job, platform::FileSystem &files,
                                          platform::File &source,
                                          uint64_t size) {
  uint8_t riff[12];
  if (size < sizeof riff) {
    return Finish(job, SANDREL_REPAIR_NOT_OURS);
  }
  if (!source.Read(0, riff, sizeof riff)) {
    return Finish(job, SANDREL_REPAIR_IO_ERROR);
  }
  if (Get32(riff) != sandrel::format::kRiff) {
    return Finish(job, SANDREL_REPAIR_NOT_OURS);
  }
  if (Get32(riff + 8) == sandrel::format::kAviForm) {
    bool cut = false;
    if (!CutShort(source, size, cut)) {
      return Finish(job, SANDREL_REPAIR_IO_ERROR);
    }
    if (cut) {
      return Finish(job, SANDREL_REPAIR_TRUNCATED);
    }
    if (job.output != nullptr) {
      return CopyFinished(job, files, source, size);
    }
    return Finish(job, SANDREL_REPAIR_ALREADY_FINISHED);
  }
  if (!UnfinishedForm(riff + 8)) {
    return Finish(job, SANDREL_REPAIR_NOT_OURS);
  }
  return std::nullopt;
}

// Reads the header region and the segments, plans the repair and reports
// what it keeps. The status the job ends with when no plan can be made;
// nothing when it is made.
std::optional<int32_t> PlanRepair(Job &job, platform::File &source,
                                  uint64_t size, RepairPlan &plan) {
  ProvisionalHeader header;
  switch (ReadHeaderRegion(source, size, header)) {
  case HeaderResult::Read:
    break;
  case HeaderResult::Damaged:
    return Finish(job, SANDREL_REPAIR_DAMAGED);
  case HeaderResult::IoError:
    return Finish(job, SANDREL_REPAIR_IO_ERROR);
  }
  job.report.streams = static_cast<uint32_t>(header.streams.size());
  std::vector<Segment> segments;
  job.progress.total = size;
  if (!ScanSegments(source, size, header, job.progress, segments) ||
      !ClassifyUnindexedChunks(source, header, segments)) {
    return Finish(job, SANDREL_REPAIR_IO_ERROR);
  }
  switch (MakeRepairPlan(header, segments, size, plan)) {
  case PlanResult::Planned:
    break;
  case PlanResult::Damaged:
    return Finish(job, SANDREL_REPAIR_DAMAGED);
  case PlanResult::OutOfMemory:
    return Finish(job, SANDREL_REPAIR_IO_ERROR);
  }
  job.report.segments = plan.segments;
  std::memcpy(job.report.chunksKept, plan.chunksKept.data(),
              sizeof job.report.chunksKept);
  job.report.bytesDropped = plan.bytesDropped;
  job.report.damagedSpanCount = static_cast<uint32_t>(plan.spans.size());
  for (size_t i = 0; i < plan.spans.size(); ++i) {
    job.report.damagedBytes += plan.spans[i].bytes;
    if (i < SANDREL_REPAIR_MAX_SPANS) {
      job.report.damagedSpans[i] = {plan.spans[i].offset, plan.spans[i].bytes,
                                    plan.spans[i].chunksBehind, 0};
    }
  }
  return std::nullopt;
}

// Carries the plan out on the file itself or, when an output is asked for,
// on a copy of the bytes up to the last whole chunk (the plan writes the
// rest of the finished file); an output the repair could not finish is
// removed.
int32_t CarryOutPlan(Job &job, platform::FileSystem &files,
                     platform::File &source, uint64_t size,
                     const RepairPlan &plan) {
  platform::File *target = &source;
  uint64_t targetSize = size;
  std::unique_ptr<platform::File> output;
  if (job.output != nullptr) {
    targetSize = std::min(size, plan.tailOffset);
    output = files.Create(platform::FilePath::Utf8(job.output));
    if (!output) {
      return Finish(job, SANDREL_REPAIR_IO_ERROR);
    }
    uint64_t free = 0;
    const uint64_t needed =
        targetSize + SpaceNeeded(plan, targetSize, plan.region.size());
    if (output->FreeSpace(free) && free < needed) {
      job.report.bytesNeeded = needed - free;
      return FailOutput(job, files, output, SANDREL_REPAIR_NO_ROOM);
    }
    if (!CopyPrefix(source, *output, targetSize, job.progress)) {
      return FailOutput(job, files, output, SANDREL_REPAIR_IO_ERROR);
    }
    target = output.get();
  }
  uint64_t lacking = 0;
  int32_t status = SANDREL_REPAIR_IO_ERROR;
  switch (ApplyRepairPlan(*target, targetSize, plan, lacking)) {
  case ApplyResult::Applied:
    // The plan synced the file; a copy's name is made durable as well.
    if (output && !files.SyncEntry(platform::FilePath::Utf8(job.output))) {
      break;
    }
    job.report.fileSize = plan.newSize;
    return Finish(job, SANDREL_REPAIR_REPAIRED);
  case ApplyResult::NoRoom:
    job.report.bytesNeeded = lacking;
    status = SANDREL_REPAIR_NO_ROOM;
    break;
  case ApplyResult::Failed:
  case ApplyResult::FailedUndone:
    break;
  }
  return output ? FailOutput(job, files, output, status) : Finish(job, status);
}

int32_t Run(Job &job, platform::FileSystem &files) {
  std::unique_ptr<platform::File> source = OpenSource(job, files);
  uint64_t size = 0;
  if (!source || !source->Size(size)) {
    return Finish(job, SANDREL_REPAIR_IO_ERROR);
  }
  job.report.fileSize = size;
  if (const std::optional<int32_t> settled =
          SettleByRiffHeader(job, files, *source, size)) {
    return *settled;
  }
  RepairPlan plan;
  if (const std::optional<int32_t> failed =
          PlanRepair(job, *source, size, plan)) {
    return *failed;
  }
  return CarryOutPlan(job, files, *source, size, plan);
}

} // namespace

int32_t sandrel::repair::RepairOn(platform::FileSystem &files,
                                  const char *pathUtf8,
                                  const char *outputPathUtf8,
                                  SandrelRepairReport *report,
                                  SandrelRepairProgress progress,
                                  void *context) {
  Job job{pathUtf8, outputPathUtf8, {}, {progress, context, 0}};
  int32_t status = SANDREL_REPAIR_BAD_ARGUMENT;
  if (pathUtf8 != nullptr && pathUtf8[0] != 0 &&
      (outputPathUtf8 == nullptr || outputPathUtf8[0] != 0)) {
    try {
      status = Run(job, files);
    } catch (...) {
      status = SANDREL_REPAIR_IO_ERROR;
    }
  }
  job.report.status = status;
  if (report != nullptr) {
    *report = job.report;
  }
  return status;
}

extern "C" int32_t SandrelRepairFileWithProgress(const char *pathUtf8,
                                                 const char *outputPathUtf8,
                                                 SandrelRepairReport *report,
                                                 SandrelRepairProgress progress,
                                                 void *context) {
  return sandrel::repair::RepairOn(platform::SystemFiles(), pathUtf8,
                                   outputPathUtf8, report, progress, context);
}

extern "C" int32_t SandrelRepairFile(const char *pathUtf8,
                                     const char *outputPathUtf8,
                                     SandrelRepairReport *report) {
  return SandrelRepairFileWithProgress(pathUtf8, outputPathUtf8, report,
                                       nullptr, nullptr);
}

extern "C" const char *SandrelRepairStatusText(int32_t status) {
  switch (status) {
  case SANDREL_REPAIR_REPAIRED:
    return "repaired: the file is a finished AVI file";
  case SANDREL_REPAIR_ALREADY_FINISHED:
    return "already finished: left alone";
  case SANDREL_REPAIR_NOT_OURS:
    return "not an unfinished recording of this library: left alone";
  case SANDREL_REPAIR_DAMAGED:
    return "damaged beyond the provisional header: nothing changed";
  case SANDREL_REPAIR_NO_ROOM:
    return "not enough room on the volume: nothing changed";
  case SANDREL_REPAIR_IO_ERROR:
    return "reading or writing the file failed";
  case SANDREL_REPAIR_BAD_ARGUMENT:
    return "no path given";
  case SANDREL_REPAIR_TRUNCATED:
    return "finished, but cut short (shorter than its headers say): "
           "nothing changed";
  default:
    return "unknown status";
  }
}
