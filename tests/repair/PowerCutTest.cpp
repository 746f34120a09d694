// A power cut, modelled on the writes a recording made: the device keeps
// every write made before the file's last sync, and any subset of the
// later ones, piece by piece of 4 KiB (the page cache writes pages back in
// any order). Sampled over recordings of one and of several segments, with
// markers, rollovers and Close, at cuts all along them.
//
// With syncMilliseconds set, every image repairs to a sound file holding
// every chunk synced before the cut (or the repair reports damage and
// leaves the file as it was); the repair never reports success on an
// unsound file. Without it, nothing is synced, and the test shows what a
// power cut may take: acknowledged chunks, or the whole recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "RecordingScript.h"
#include "SandrelRepair.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint32_t kMiB = 1u << 20;
constexpr uint64_t kPiece = 4096;

ScriptStep Chunk(int32_t stream, uint32_t size) {
  return {false, stream, size, AVIIF_KEYFRAME};
}
ScriptStep Marker() {
  return {true, 0, 0, 0};
}

RecordingScript OneSegment(uint32_t syncMilliseconds) {
  RecordingScript script;
  script.name = "one segment";
  script.syncMilliseconds = syncMilliseconds;
  script.steps = {Marker()};
  for (uint32_t i = 0; i < 30; ++i) {
    script.steps.push_back(Chunk(0, 3000 + 997 * i));
    script.steps.push_back(Chunk(1, 1600 + 4 * (i % 7)));
    if (i % 10 == 4) {
      script.steps.push_back(Marker());
    }
  }
  return script;
}

RecordingScript SeveralSegments(uint32_t syncMilliseconds) {
  RecordingScript script;
  script.name = "several segments";
  script.syncMilliseconds = syncMilliseconds;
  script.severalSegments = true;
  script.dropPayloads = true;
  script.interleaved = true;
  script.steps = {Marker()};
  for (uint32_t i = 0; i < 60; ++i) {
    script.steps.push_back(Chunk(0, 80 * kMiB + 2 * i + 1));
    script.steps.push_back(Chunk(1, 4 * (kMiB / 4 + i)));
    if (i % 25 == 10) {
      script.steps.push_back(Marker());
    }
  }
  return script;
}

// The file as the device holds it after a cut following `cut` records,
// made on a file that held `before` on the device.
SparseFile ImageAfterCut(const SparseFile &before,
                         const std::vector<WriteJournal::Record> &records,
                         size_t cut, std::mt19937_64 &random) {
  size_t synced = 0; // records before the last sync are all on the device
  for (size_t r = 0; r < cut; ++r) {
    if (records[r].sync) {
      synced = r;
    }
  }
  SparseFile image = before;
  for (size_t r = 0; r < synced; ++r) {
    WriteJournal::Apply(image, records[r], records[r].count);
  }
  for (size_t r = synced; r < cut; ++r) {
    const WriteJournal::Record &record = records[r];
    if (record.sync) {
      continue;
    }
    if (record.truncation) {
      if (random() % 2 == 0) {
        image.Resize(record.position);
      }
      continue;
    }
    if (!record.stored) {
      // A body whose bytes read as zero either way: only how much of it
      // made the file longer tells.
      const uint64_t pieces = (record.count + kPiece - 1) / kPiece;
      const uint64_t kept = random() % (pieces + 1);
      const uint64_t length = std::min<uint64_t>(record.count, kept * kPiece);
      if (length != 0) {
        image.Write(record.position, nullptr, static_cast<size_t>(length));
      }
      continue;
    }
    // Each piece within one 4 KiB page of the file is kept or lost.
    uint64_t at = record.position;
    const uint64_t end = record.position + record.count;
    while (at < end) {
      const uint64_t next = std::min(end, (at / kPiece + 1) * kPiece);
      if (random() % 2 == 0) {
        image.Write(at, record.bytes.data() + (at - record.position),
                    static_cast<size_t>(next - at));
      }
      at = next;
    }
  }
  return image;
}

struct Outcome {
  size_t images = 0;
  size_t repaired = 0;
  size_t finished = 0;
  size_t refused = 0;          // damaged or not ours, left unchanged
  size_t lostAcknowledged = 0; // images missing a chunk Write returned 0 for
  size_t lostSynced = 0;       // images missing a chunk synced before the cut
  size_t unsoundRepaired = 0;  // reported repaired, yet unsound
  size_t unsoundFinished = 0;  // reported finished, yet unsound
};

Outcome CutAndRepair(const RecordingScript &script, size_t cuts,
                     size_t imagesPerCut, uint64_t seed) {
  const ScriptRun run = RunScript(script, SIZE_MAX, SIZE_MAX);
  EXPECT_EQ(run.closeResult, 0);
  const std::vector<WriteJournal::Record> &records = run.records;
  std::mt19937_64 random(seed);
  std::vector<size_t> at;
  for (size_t i = 0; i < cuts; ++i) {
    at.push_back(1 + random() % records.size());
  }
  at.push_back(records.size()); // after Close
  Outcome outcome;
  for (const size_t cut : at) {
    // Chunks whose Write returned 0 before the cut, and those of them a
    // sync made durable, per stream.
    size_t lastSync = 0;
    for (size_t r = 0; r < cut; ++r) {
      lastSync = records[r].sync ? r + 1 : lastSync;
    }
    std::vector<size_t> acknowledged(2), synced(2);
    for (const ScriptRun::ChunkMark &chunk : run.chunks) {
      const auto stream = static_cast<size_t>(script.steps[chunk.step].stream);
      acknowledged[stream] += chunk.lastRecord < cut ? 1 : 0;
      synced[stream] += chunk.lastRecord < lastSync ? 1 : 0;
    }
    for (size_t n = 0; n < imagesPerCut; ++n) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " +
                   std::to_string(records.size()) + " records, image " +
                   std::to_string(n));
      const SparseFile image = ImageAfterCut({}, records, cut, random);
      MemoryRepairFiles files;
      auto entry = files.Put("cut.avi", image);
      SandrelRepairReport report{};
      const int32_t status = RepairIn(files, "cut.avi", nullptr, &report);
      ++outcome.images;
      if (status != SANDREL_REPAIR_REPAIRED &&
          status != SANDREL_REPAIR_ALREADY_FINISHED) {
        EXPECT_TRUE(status == SANDREL_REPAIR_DAMAGED ||
                    status == SANDREL_REPAIR_NOT_OURS ||
                    status == SANDREL_REPAIR_TRUNCATED)
            << SandrelRepairStatusText(status);
        EXPECT_EQ(entry->file->FirstDifference(image), std::nullopt)
            << "a file the repair refuses is left as it was";
        ++outcome.refused;
        outcome.lostAcknowledged +=
            acknowledged[0] + acknowledged[1] != 0 ? 1 : 0;
        outcome.lostSynced += synced[0] + synced[1] != 0 ? 1 : 0;
        continue;
      }
      ++(status == SANDREL_REPAIR_REPAIRED ? outcome.repaired
                                           : outcome.finished);
      const avi::AviReport check = avi::CheckAviStructure(*entry->file);
      if (!check.errors.empty()) {
        ++(status == SANDREL_REPAIR_REPAIRED ? outcome.unsoundRepaired
                                             : outcome.unsoundFinished);
        continue;
      }
      bool lostAcknowledged = false, lostSynced = false;
      for (size_t s = 0; s < 2; ++s) {
        const size_t kept =
            s < check.streams.size() ? check.streams[s].chunks.size() : 0;
        lostAcknowledged = lostAcknowledged || kept < acknowledged[s];
        lostSynced = lostSynced || kept < synced[s];
        EXPECT_LE(kept, acknowledged[s] + 1)
            << "stream " << s << " holds chunks never written";
      }
      outcome.lostAcknowledged += lostAcknowledged ? 1 : 0;
      outcome.lostSynced += lostSynced ? 1 : 0;
    }
  }
  std::printf("[ %s, %s ] %zu images: %zu repaired, %zu finished, %zu "
              "refused; %zu lost an acknowledged chunk, %zu a synced one; "
              "%zu unsound though repaired, %zu though finished\n",
              script.name.c_str(),
              script.syncMilliseconds != 0 ? "synced" : "never synced",
              outcome.images, outcome.repaired, outcome.finished,
              outcome.refused, outcome.lostAcknowledged, outcome.lostSynced,
              outcome.unsoundRepaired, outcome.unsoundFinished);
  return outcome;
}

TEST(PowerCut, SyncedRecordingsKeepEverySyncedChunk) {
  for (const RecordingScript &script : {OneSegment(1), SeveralSegments(1)}) {
    SCOPED_TRACE(script.name);
    const Outcome outcome = CutAndRepair(script, 400, 4, 20261225);
    EXPECT_EQ(outcome.unsoundRepaired + outcome.unsoundFinished, 0u)
        << "success reported on an unsound file";
    EXPECT_EQ(outcome.lostSynced, 0u) << "a synced chunk was lost";
    EXPECT_GT(outcome.repaired, outcome.images / 2);
  }
}

// Without syncs the device may keep the end of a recording and not its
// start: the test shows that acknowledged chunks and whole recordings are
// lost, which is what the README says of a power cut without the option.
TEST(PowerCut, RecordingsNeverSyncedMayLoseAnything) {
  for (const RecordingScript &script : {OneSegment(0), SeveralSegments(0)}) {
    SCOPED_TRACE(script.name);
    // Images of several segments that were never synced take the repair
    // long to look through: fewer of them.
    const Outcome outcome =
        CutAndRepair(script, script.severalSegments ? 16 : 60, 2, 20261226);
    EXPECT_EQ(outcome.unsoundRepaired, 0u)
        << "the repair reported success on an unsound file";
    EXPECT_GT(outcome.lostAcknowledged, 0u);
    EXPECT_GT(outcome.refused, 0u);
  }
}

// Power cuts during a repair in place, modelled on the writes, cuts and
// syncs the repair made as the recording's are: each image the device may
// then hold must be the recording as it was, the repaired file, or a file
// that the repair takes up again and finishes the same way.
//
// Recordings whose repair rewrites more than the last segment's end are
// held to less: those with damaged spans the repair keeps as filler, those
// with a segment behind the last one kept, and those whose first RIFF a
// rollover closed and the repair closes anew. Taken up in the middle, such
// a repair may refuse the file as damaged (and leaves it as it is) or
// finish it with chunks fewer than the repair cut short would have kept,
// but never reports success on an unsound file.
struct RepairCuts {
  size_t repairs = 0;
  size_t images = 0;
  size_t asBefore = 0;
  size_t asRepaired = 0;
  size_t takenUp = 0;
  size_t wrong = 0;
  size_t heldToLess = 0;
  size_t refused = 0;
  size_t finishedOtherwise = 0;
};

void CutTheRepair(const SparseFile &unfinished, size_t imagesPerCut,
                  std::mt19937_64 &random, RepairCuts &cuts) {
  MemoryRepairFiles files;
  const auto entry = files.Put("cut.avi", unfinished);
  entry->recordCalls = true;
  SandrelRepairReport report{};
  if (RepairIn(files, "cut.avi", nullptr, &report) != SANDREL_REPAIR_REPAIRED) {
    return; // nothing to finish, or nothing the repair can finish
  }
  ++cuts.repairs;
  const SparseFile repaired = *entry->file;
  const std::vector<WriteJournal::Record> records = entry->calls;
  // The first RIFF closed by a rollover (its size leads behind its 'movi'
  // list's head) and closed anew by the repair.
  uint8_t before[8] = {};
  uint8_t after[8] = {};
  unfinished.Read(0, before, sizeof before);
  repaired.Read(0, after, sizeof after);
  uint32_t closedSize = 0;
  std::memcpy(&closedSize, before + 4, 4);
  const avi::AviReport layout = avi::CheckAviStructure(repaired);
  const bool closedAnew =
      !layout.segments.empty() &&
      8 + uint64_t{closedSize} > layout.segments[0].moviOffset + 12 &&
      std::memcmp(before + 4, after + 4, 4) != 0;
  const bool lenient =
      report.damagedSpanCount != 0 || closedAnew ||
      avi::CheckAviStructure(unfinished).segments.size() > report.segments;
  cuts.heldToLess += lenient ? 1 : 0;
  for (size_t cut = 0; cut <= records.size(); ++cut) {
    for (size_t n = 0; n < imagesPerCut; ++n) {
      SCOPED_TRACE("repair cut after " + std::to_string(cut) + " of " +
                   std::to_string(records.size()) + " records, image " +
                   std::to_string(n));
      const SparseFile image = ImageAfterCut(unfinished, records, cut, random);
      ++cuts.images;
      ++(!image.FirstDifference(unfinished)  ? cuts.asBefore
         : !image.FirstDifference(repaired) ? cuts.asRepaired
                                            : cuts.takenUp);
      const auto again = files.Put("cut.avi", image);
      const int32_t status = RepairIn(files, "cut.avi", nullptr, nullptr);
      if (lenient && status == SANDREL_REPAIR_DAMAGED) {
        EXPECT_EQ(again->file->FirstDifference(image), std::nullopt)
            << "a file the repair refuses is left as it was";
        ++cuts.refused;
        continue;
      }
      const std::optional<uint64_t> difference =
          again->file->FirstDifference(repaired);
      const bool finished = status == SANDREL_REPAIR_REPAIRED ||
                            status == SANDREL_REPAIR_ALREADY_FINISHED;
      if (lenient && finished && difference) {
        const avi::AviReport check = avi::CheckAviStructure(*again->file);
        EXPECT_TRUE(check.errors.empty()) << check.ErrorText();
        ++cuts.finishedOtherwise;
        continue;
      }
      EXPECT_TRUE(finished) << SandrelRepairStatusText(status);
      EXPECT_EQ(difference, std::nullopt)
          << "the repair taken up again finished another file";
      cuts.wrong += finished && !difference ? 0 : 1;
    }
  }
}

TEST(PowerCut, ARepairCutShortIsTakenUpAgain) {
  std::mt19937_64 random(20270103);
  RepairCuts cuts;
  for (const RecordingScript &script : {OneSegment(1), SeveralSegments(1)}) {
    SCOPED_TRACE(script.name);
    // The recording whose writer stopped after its last chunk, and the
    // files a power cut left of it at moments all along it, Close included.
    CutTheRepair(RunScript(script, SIZE_MAX, SIZE_MAX, false).file, 8, random,
                 cuts);
    const ScriptRun run = RunScript(script, SIZE_MAX, SIZE_MAX);
    for (size_t i = 0; i < 24; ++i) {
      const size_t cut = 1 + random() % run.records.size();
      CutTheRepair(ImageAfterCut({}, run.records, cut, random), 8, random,
                   cuts);
    }
  }
  std::printf("%zu repairs cut into %zu images: %zu as before, %zu as "
              "repaired, %zu taken up again; %zu not finished alike; %zu "
              "repairs held to less, %zu of their images refused, %zu "
              "finished otherwise\n",
              cuts.repairs, cuts.images, cuts.asBefore, cuts.asRepaired,
              cuts.takenUp, cuts.wrong, cuts.heldToLess, cuts.refused,
              cuts.finishedOtherwise);
  EXPECT_EQ(cuts.wrong, 0u);
  EXPECT_GT(cuts.repairs, 20u);
  EXPECT_GT(cuts.repairs - cuts.heldToLess, 15u)
      << "too few repairs held to all";
  EXPECT_GT(cuts.takenUp, 0u) << "no cut fell between the repair's writes";
}

} // namespace
} // namespace sandrel::test
