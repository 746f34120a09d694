// The defining property of the repair: a recording cut off at any moment
// (after any write of the writer, or in the middle of one) and repaired is
// byte for byte the file Close would have written had the host stopped
// after the last whole chunk, and passes the structure checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <tuple>

#include "RecordingScript.h"
#include "SandrelRepair.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint32_t kMiB = 1u << 20;
constexpr uint64_t kHeaderListsOffset = 12;

ScriptStep Chunk(int32_t stream, uint32_t size,
                 uint32_t flags = AVIIF_KEYFRAME) {
  return {false, stream, size, flags};
}
ScriptStep Marker() {
  return {true, 0, 0, 0};
}

// Video frames of varied (also odd) sizes with audio blocks between them,
// two markers before the first chunk and more in the middle.
RecordingScript SmallRecording(const std::string &name, bool interleaved,
                               uint32_t flags = 0) {
  RecordingScript script;
  script.name = name;
  script.interleaved = interleaved;
  script.flags = flags;
  script.steps = {Marker(), Marker()};
  for (uint32_t i = 0; i < 24; ++i) {
    script.steps.push_back(Chunk(0, 700 + 37 * i));
    script.steps.push_back(Chunk(1, 800 + 4 * (i % 5)));
    if (i == 10) {
      script.steps.push_back(Marker());
    }
  }
  return script;
}

// Chunks of tens of megabytes whose bodies are not kept: three segments.
RecordingScript LargeRecording(const std::string &name, bool interleaved,
                               uint32_t flags = 0) {
  RecordingScript script;
  script.name = name;
  script.interleaved = interleaved;
  script.flags = flags;
  script.severalSegments = true;
  script.dropPayloads = true;
  script.steps = {Marker()};
  for (uint32_t i = 0; i < 90; ++i) {
    script.steps.push_back(Chunk(0, 48 * kMiB + 2 * i + 1));
    script.steps.push_back(Chunk(1, 4 * (kMiB / 4 + i)));
    if (i % 40 == 20) {
      script.steps.push_back(Marker());
    }
  }
  return script;
}

// The script with one more video stream added after its sixth chunk and
// a chunk of it behind every later chunk of stream 1.
RecordingScript WithLateStream(RecordingScript script, const std::string &name,
                               uint32_t size) {
  script.name = name;
  std::vector<ScriptStep> steps;
  size_t chunks = 0;
  for (const ScriptStep &step : script.steps) {
    steps.push_back(step);
    if (step.marker) {
      continue;
    }
    if (++chunks == 6) {
      ScriptStep stream;
      stream.addsStream = true;
      steps.push_back(stream);
    }
    if (chunks > 6 && step.stream == 1) {
      steps.push_back(Chunk(2, size + static_cast<uint32_t>(chunks)));
    }
  }
  script.steps = std::move(steps);
  return script;
}

// The script with a marker before every fifth chunk, as a host marks the
// events of a lab's trigger line while it records.
RecordingScript WithMarkerRate(RecordingScript script,
                               const std::string &name) {
  script.name = name;
  std::vector<ScriptStep> steps;
  size_t chunks = 0;
  for (const ScriptStep &step : script.steps) {
    if (!step.marker && !step.addsStream && chunks++ % 5 == 0) {
      steps.push_back(Marker());
    }
    steps.push_back(step);
  }
  script.steps = std::move(steps);
  return script;
}

struct Cut {
  size_t writes;  ///< whole writes
  uint32_t bytes; ///< bytes of the next one
};

class CutAndRepair : public ::testing::TestWithParam<RecordingScript> {
protected:
  // The chunks that are whole in state: those whose header on disk holds
  // its final bytes (their data was written before it).
  static size_t WholeChunks(const ScriptRun &full, const SparseFile &state,
                            const Cut &cut) {
    size_t whole = 0;
    for (const ScriptRun::ChunkMark &chunk : full.chunks) {
      const WriteJournal::Record &patch = full.records[chunk.lastRecord];
      bool done = chunk.lastRecord < cut.writes;
      if (chunk.lastRecord == cut.writes && cut.bytes > 0) {
        std::vector<uint8_t> bytes(patch.count);
        done = state.Read(patch.position, bytes.data(), bytes.size()) &&
               bytes == patch.bytes;
      }
      if (!done) {
        break;
      }
      ++whole;
    }
    return whole;
  }

  // Whether record is a head copy: the writer puts one into the filler
  // before it rewrites the header region in place.
  static bool IsHeadCopy(const WriteJournal::Record &record) {
    constexpr uint32_t kTrailer = 24;
    return record.stored && record.position > kHeaderListsOffset &&
           record.count > kTrailer &&
           std::memcmp(record.bytes.data() + record.count - kTrailer, "hcpy",
                       4) == 0;
  }

  // The last header region written whole before the cut, or whose head copy
  // is whole: the step whose markers it holds (all of them once Close wrote
  // the final header), and whether the cut lies inside a header write that
  // no copy covers.
  static std::pair<size_t, bool> MarkersKnown(const RecordingScript &script,
                                              const ScriptRun &full,
                                              const Cut &cut) {
    size_t known = 0;
    bool torn = false;
    for (size_t r = 0; r <= cut.writes && r < full.records.size(); ++r) {
      const bool copy = IsHeadCopy(full.records[r]);
      const bool copied = r > 0 && IsHeadCopy(full.records[r - 1]);
      if (!copy && (full.records[r].position != kHeaderListsOffset || copied)) {
        continue;
      }
      if (r == cut.writes) {
        torn = cut.bytes > 0 && !copy;
        break;
      }
      if (r >= full.closeFirstRecord) {
        known = script.steps.size();
        continue;
      }
      for (size_t step = 0; step < full.stepFirstRecord.size(); ++step) {
        if (full.stepFirstRecord[step] <= r) {
          known = step;
        }
      }
    }
    return {known, torn};
  }

  // Whether the cut lies inside the rewrite of a header region: from its
  // head copy to the write that zeroes the copy again.
  static bool InsideRewrite(const ScriptRun &full, const Cut &cut) {
    for (size_t c = 0; c <= cut.writes && c < full.records.size(); ++c) {
      if (!IsHeadCopy(full.records[c])) {
        continue;
      }
      size_t zeroed = c + 1;
      while (zeroed < full.records.size() &&
             full.records[zeroed].position != full.records[c].position) {
        ++zeroed;
      }
      if (cut.writes <= zeroed && (cut.writes > c || cut.bytes > 0)) {
        return true;
      }
    }
    return false;
  }

  const ScriptRun &Reference(const RecordingScript &script, size_t chunks,
                             size_t markers) {
    const auto key = std::make_pair(chunks, markers);
    auto found = references_.find(key);
    if (found == references_.end()) {
      found =
          references_.emplace(key, RunScript(script, chunks, markers)).first;
    }
    return found->second;
  }

  std::map<std::pair<size_t, size_t>, ScriptRun> references_;
};

// Repairs state in place through in-memory repair files.
int32_t RepairInMemory(const SparseFile &state, SparseFile &result,
                       SandrelRepairReport &report) {
  MemoryRepairFiles files;
  auto entry = files.Put("cut.avi", state);
  const int32_t status = RepairIn(files, "cut.avi", nullptr, &report);
  result = *entry->file;
  return status;
}

TEST_P(CutAndRepair, RepairedFileIsWhatCloseWouldHaveWritten) {
  const RecordingScript &script = GetParam();
  const ScriptRun full = RunScript(script, SIZE_MAX, SIZE_MAX);
  ASSERT_EQ(full.closeResult, 0);
  const avi::AviReport finished = avi::CheckAviStructure(full.file);
  ASSERT_TRUE(finished.errors.empty()) << finished.ErrorText();
  ASSERT_EQ(finished.segments.size() >= 3, script.severalSegments);

  // Every write boundary (chunk boundaries, rollovers, each write of
  // Close), the middle of every write that is not a chunk body, and random
  // bytes inside the bodies.
  std::vector<Cut> cuts;
  for (size_t r = 0; r < full.records.size(); ++r) {
    cuts.push_back({r, 0});
    const WriteJournal::Record &record = full.records[r];
    if (record.count > 1 && (record.stored || record.count < 4096)) {
      cuts.push_back({r, record.count / 2});
      cuts.push_back({r, 1 + static_cast<uint32_t>(r % (record.count - 1))});
    }
  }
  std::mt19937_64 random(20261224);
  for (int i = 0; i < 1000; ++i) {
    const size_t r = random() % full.records.size();
    if (full.records[r].count == 0) {
      continue; // a cut or a sync: made whole or not at all, as above
    }
    cuts.push_back(
        {r, static_cast<uint32_t>(random() % full.records[r].count)});
  }

  size_t repaired = 0, damaged = 0, empty = 0, rewriteCuts = 0;
  // The states are built in order, each from the one before.
  std::sort(cuts.begin(), cuts.end(), [](const Cut &a, const Cut &b) {
    return std::tie(a.writes, a.bytes) < std::tie(b.writes, b.bytes);
  });
  SparseFile running;
  size_t applied = 0;
  for (const Cut &cut : cuts) {
    SCOPED_TRACE("cut after " + std::to_string(cut.writes) + " writes and " +
                 std::to_string(cut.bytes) + " bytes");
    for (; applied < cut.writes; ++applied) {
      WriteJournal::Apply(running, full.records[applied],
                          full.records[applied].count);
    }
    SparseFile state = running;
    if (cut.bytes != 0) {
      WriteJournal::Apply(state, full.records[cut.writes], cut.bytes);
    }
    const size_t whole = WholeChunks(full, state, cut);
    const auto [markers, tornHeader] = MarkersKnown(script, full, cut);
    const bool rewrite = InsideRewrite(full, cut);
    rewriteCuts += rewrite ? 1 : 0;

    SandrelRepairReport report{};
    SparseFile result;
    const int32_t status = RepairInMemory(state, result, report);

    if (status == SANDREL_REPAIR_DAMAGED ||
        (status == SANDREL_REPAIR_NOT_OURS && whole == 0)) {
      // Only a file without a whole provisional header: cut before its
      // first write ended, or inside the write of a header region.
      EXPECT_TRUE(tornHeader || whole == 0) << SandrelRepairStatusText(status);
      EXPECT_FALSE(rewrite) << "a header region rewrite cut short is lost";
      EXPECT_LE(cut.writes, full.chunks.front().lastRecord)
          << "a recording cut after its first Write returned is repaired";
      EXPECT_EQ(result.FirstDifference(state), std::nullopt)
          << "a damaged file is left as it was";
      ++damaged;
      continue;
    }
    ASSERT_EQ(status, SANDREL_REPAIR_REPAIRED)
        << SandrelRepairStatusText(status);
    const avi::AviReport check = avi::CheckAviStructure(result);
    ASSERT_TRUE(check.errors.empty()) << check.ErrorText();
    if (whole == 0) {
      // Close does nothing with two zero counts; the repair still ends
      // the file, with no chunk in it.
      for (const avi::StreamInfo &stream : check.streams) {
        EXPECT_TRUE(stream.chunks.empty());
      }
      ++empty;
      continue;
    }
    const ScriptRun &reference = Reference(script, whole, markers);
    ASSERT_EQ(reference.closeResult, 0);
    const std::optional<uint64_t> difference =
        result.FirstDifference(reference.file);
    ASSERT_EQ(difference, std::nullopt)
        << "first difference at offset " << *difference << " of "
        << result.Size() << " (reference " << reference.file.Size()
        << "); whole chunks " << whole;
    size_t kept = 0;
    for (const uint32_t chunks : report.chunksKept) {
      kept += chunks;
    }
    EXPECT_EQ(kept, whole);
    ++repaired;
  }
  std::printf("[ %s ] cuts tried %zu: repaired %zu, empty %zu, damaged %zu; "
              "inside header region rewrites %zu\n",
              script.name.c_str(), cuts.size(), repaired, empty, damaged,
              rewriteCuts);
  EXPECT_GT(repaired, cuts.size() / 2);
  EXPECT_GT(rewriteCuts, 0u) << "the recording rewrites its header region";
}

// What the host added before a chunk (markers, streams) is in the header
// lists on disk by the time the chunk is: a recording cut right after any
// chunk repairs to the file Close writes for exactly the calls made up to
// that chunk.
TEST_P(CutAndRepair, WhatWasAddedBeforeAChunkSurvivesWithIt) {
  const RecordingScript &script = GetParam();
  const ScriptRun full = RunScript(script, SIZE_MAX, SIZE_MAX, false);
  for (size_t k = 0; k < full.chunks.size();
       k += script.severalSegments ? 5 : 1) {
    SCOPED_TRACE("cut after chunk " + std::to_string(k));
    const SparseFile state =
        WriteJournal::Replay(full.records, full.chunks[k].lastRecord + 1);
    SandrelRepairReport report{};
    SparseFile result;
    ASSERT_EQ(RepairInMemory(state, result, report), SANDREL_REPAIR_REPAIRED);
    const ScriptRun &reference = Reference(script, k + 1, full.chunks[k].step);
    const std::optional<uint64_t> difference =
        result.FirstDifference(reference.file);
    ASSERT_EQ(difference, std::nullopt)
        << "first difference at offset " << *difference;
  }
}

// Close cut short by a volume that fills up: every write of Close from the
// k-th on fails, and the repair finishes what Close could not.
TEST_P(CutAndRepair, CloseCutShortByFailingWritesIsFinished) {
  const RecordingScript &script = GetParam();
  const ScriptRun full = RunScript(script, SIZE_MAX, SIZE_MAX);
  // Close's writes; its cut (which gives the reserved room back) is none.
  const auto closeWrites = static_cast<size_t>(std::count_if(
      full.records.begin() + static_cast<ptrdiff_t>(full.closeFirstRecord),
      full.records.end(),
      [](const WriteJournal::Record &r) { return !r.truncation && !r.sync; }));
  ASSERT_GT(closeWrites, 2u);
  for (uint64_t k = 1; k <= closeWrites; ++k) {
    SCOPED_TRACE("Close's writes fail from the " + std::to_string(k) + "th");
    const ScriptRun cut = RunScript(script, SIZE_MAX, SIZE_MAX, true, k);
    EXPECT_NE(cut.closeResult, 0);
    const auto [markers, torn] =
        MarkersKnown(script, cut, Cut{cut.records.size(), 0});
    EXPECT_FALSE(torn);
    SandrelRepairReport report{};
    SparseFile result;
    ASSERT_EQ(RepairInMemory(cut.file, result, report),
              SANDREL_REPAIR_REPAIRED);
    const ScriptRun &reference = Reference(script, full.chunks.size(), markers);
    const std::optional<uint64_t> difference =
        result.FirstDifference(reference.file);
    EXPECT_EQ(difference, std::nullopt)
        << "first difference at offset " << *difference;
  }
  std::printf("[ %s ] Close cut short at each of its %zu writes\n",
              script.name.c_str(), closeWrites);
}

// Non-key frames and chunks out of time: the flags of closed segments stay
// as their indexes hold them; the segment that was being written had no
// index yet, so its chunks become key frames that count in the length. The
// repaired file is the one Close writes for the recording with exactly
// those flags.
TEST_P(CutAndRepair, FlagsOfTheTornSegmentFollowTheRule) {
  RecordingScript script = GetParam();
  size_t video = 0, audio = 0;
  for (ScriptStep &step : script.steps) {
    if (step.marker) {
      continue;
    }
    if (step.stream == 0 && ++video % 3 == 0) {
      step.flags = 0;
    }
    if (step.stream == 1 && ++audio % 7 == 0) {
      step.flags = AVIIF_KEYFRAME | AVIIF_NO_TIME;
    }
  }
  const ScriptRun full = RunScript(script, SIZE_MAX, SIZE_MAX);
  ASSERT_EQ(full.closeResult, 0);
  const avi::AviReport finished = avi::CheckAviStructure(full.file);
  ASSERT_TRUE(finished.errors.empty()) << finished.ErrorText();
  std::map<uint64_t, uint32_t> segmentAt;
  for (const avi::StreamInfo &stream : finished.streams) {
    for (const avi::ChunkInfo &chunk : stream.chunks) {
      segmentAt[chunk.offset] = chunk.segment;
    }
  }
  // A chunk's last write lies inside it: the chunk that starts at or
  // before it.
  auto segmentOf = [&](size_t chunk) {
    const uint64_t at = full.records[full.chunks[chunk].lastRecord].position;
    return std::prev(segmentAt.upper_bound(at))->second;
  };
  size_t cuts = 0;
  for (size_t k = 0; k < full.chunks.size();
       k += script.severalSegments ? 3 : 1) {
    SCOPED_TRACE("cut after chunk " + std::to_string(k));
    const Cut cut{full.chunks[k].lastRecord + 1, 0};
    const SparseFile state = WriteJournal::Replay(full.records, cut.writes);
    SandrelRepairReport report{};
    SparseFile result;
    ASSERT_EQ(RepairInMemory(state, result, report), SANDREL_REPAIR_REPAIRED);
    RecordingScript expected = script;
    for (size_t j = 0; j <= k; ++j) {
      if (segmentOf(j) == segmentOf(k)) {
        expected.steps[full.chunks[j].step].flags = AVIIF_KEYFRAME;
      }
    }
    const size_t markers = MarkersKnown(script, full, cut).first;
    const ScriptRun reference = RunScript(expected, k + 1, markers);
    const std::optional<uint64_t> difference =
        result.FirstDifference(reference.file);
    ASSERT_EQ(difference, std::nullopt)
        << "first difference at offset " << *difference;
    ++cuts;
  }
  std::printf("[ %s ] cuts with non-key frames tried %zu\n",
              script.name.c_str(), cuts);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, CutAndRepair,
    // Hosts pass the usual 'avih' flags to Open: AVIF_HASINDEX (0x10),
    // often with AVIF_MUSTUSEINDEX (0x20) or AVIF_TRUSTCKTYPE (0x800).
    ::testing::Values(
        SmallRecording("OneSegment", false),
        SmallRecording("OneSegmentInterleaved", true),
        SmallRecording("OneSegmentHasIndex", false, 0x10),
        SmallRecording("OneSegmentMustUseIndex", false, 0x30),
        SmallRecording("OneSegmentInterleavedHasIndex", true, 0x10),
        SmallRecording("OneSegmentInterleavedTrustCkType", true, 0x810),
        LargeRecording("SeveralSegments", false),
        LargeRecording("SeveralSegmentsInterleaved", true),
        LargeRecording("SeveralSegmentsInterleavedHasIndex", true, 0x10),
        WithLateStream(SmallRecording("", false), "OneSegmentLateStream", 300),
        WithLateStream(SmallRecording("", true, 0x10),
                       "OneSegmentInterleavedLateStream", 301),
        WithLateStream(LargeRecording("", false), "SeveralSegmentsLateStream",
                       3 * kMiB),
        WithMarkerRate(SmallRecording("", false), "OneSegmentMarkerRate"),
        WithMarkerRate(LargeRecording("", true, 0x10),
                       "SeveralSegmentsInterleavedMarkerRate")),
    [](const ::testing::TestParamInfo<RecordingScript> &info) {
      return info.param.name;
    });

} // namespace
} // namespace sandrel::test
