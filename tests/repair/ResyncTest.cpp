// The repair of unfinished recordings whose data holds damage: zeroed
// pages, flipped and shifted bytes, a size off by one, a torn header. The
// chunks behind the damage are found again and kept, the damaged span
// becomes "JUNK" so that every chunk keeps its offset, and the report names
// the span. Nothing is kept that was not written: the repaired file's
// chunks are the recording's, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "RecordingScript.h"
#include "SandrelRepair.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint64_t kPage = 4096;

// A chunk as the structure checker lists it, by where it lies.
struct Chunk {
  uint64_t offset = 0;
  uint32_t id = 0;
  uint32_t size = 0;
  uint64_t End() const { return offset + 8 + size + (size & 1); }
  bool operator==(const Chunk &other) const {
    return offset == other.offset && size == other.size &&
           (id & 0xFFFF) == (other.id & 0xFFFF);
  }
};

// Every data chunk of the file, in file order.
std::vector<Chunk> ChunksOf(const avi::AviReport &report) {
  std::vector<Chunk> chunks;
  for (const avi::StreamInfo &stream : report.streams) {
    for (const avi::ChunkInfo &chunk : stream.chunks) {
      chunks.push_back({chunk.offset, chunk.id, chunk.size});
    }
  }
  std::sort(chunks.begin(), chunks.end(),
            [](const Chunk &a, const Chunk &b) { return a.offset < b.offset; });
  return chunks;
}

RecordingScript OneSegment(uint32_t pairs, uint32_t videoSize,
                           uint32_t audioSize) {
  RecordingScript script;
  script.name = "one segment";
  script.steps.push_back({true, 0, 0, 0});
  for (uint32_t i = 0; i < pairs; ++i) {
    script.steps.push_back({false, 0, videoSize + i, AVIIF_KEYFRAME});
    script.steps.push_back({false, 1, audioSize, AVIIF_KEYFRAME});
  }
  return script;
}

struct Repaired {
  int32_t status = 0;
  SandrelRepairReport report{};
  SparseFile file;
  avi::AviReport check;
};

Repaired Repair(const SparseFile &damaged) {
  MemoryRepairFiles files;
  const auto entry = files.Put("take.avi", damaged);
  Repaired out;
  out.status = RepairIn(files, "take.avi", nullptr, &out.report);
  out.file = *entry->file;
  if (out.status == SANDREL_REPAIR_REPAIRED) {
    out.check = avi::CheckAviStructure(out.file);
  }
  return out;
}

void Zero(SparseFile &file, uint64_t from, uint64_t to) {
  const std::vector<uint8_t> zeros(to - from, 0);
  file.Write(from, zeros.data(), zeros.size());
}

void Xor(SparseFile &file, uint64_t at, uint8_t mask) {
  uint8_t byte = 0;
  ASSERT_TRUE(file.Read(at, &byte, 1));
  byte ^= mask;
  file.Write(at, &byte, 1);
}

// Whether the kept chunks are recorded ones, in order, and which recorded
// ones are missing (by their index in recorded). A chunk is told by its
// place, size and stream: the letters of its code may be any the host
// passes, so one flipped there is no damage any reader can see.
bool KeptAreRecorded(const std::vector<Chunk> &kept,
                     const std::vector<Chunk> &recorded,
                     std::vector<size_t> &missing) {
  missing.clear();
  size_t r = 0;
  for (const Chunk &chunk : kept) {
    while (r < recorded.size() && recorded[r].offset < chunk.offset) {
      missing.push_back(r++);
    }
    if (r == recorded.size() || !(recorded[r] == chunk)) {
      return false;
    }
    ++r;
  }
  while (r < recorded.size()) {
    missing.push_back(r++);
  }
  return true;
}

class Resync : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const RecordingScript script = OneSegment(40, 1500, 1200);
    unfinished_ = new SparseFile(RunScript(script, SIZE_MAX, SIZE_MAX, false).file);
    recorded_ = new std::vector<Chunk>(
        ChunksOf(avi::CheckAviStructure(RunScript(script, SIZE_MAX, SIZE_MAX).file)));
  }
  static void TearDownTestSuite() {
    delete unfinished_;
    delete recorded_;
  }
  static SparseFile *unfinished_;
  static std::vector<Chunk> *recorded_;
};

SparseFile *Resync::unfinished_ = nullptr;
std::vector<Chunk> *Resync::recorded_ = nullptr;

TEST_F(Resync, DamageCostsTheChunksItTouchesAndNoOthers) {
  const std::vector<Chunk> &chunks = *recorded_;
  ASSERT_EQ(chunks.size(), 80u);
  const uint64_t end = unfinished_->Size();
  ASSERT_EQ(end, chunks.back().End());
  auto page = [](uint64_t at) { return at / kPage * kPage; };
  struct Case {
    std::string name;
    std::function<void(SparseFile &)> damage;
    std::vector<size_t> lost; ///< the chunks it costs
    uint32_t spans;           ///< damaged spans kept as JUNK
  };
  const Chunk &middle = chunks[40];
  const uint64_t middlePage = page(middle.offset) + kPage;
  std::vector<size_t> inMiddlePage;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].End() > middlePage && chunks[i].offset < middlePage + kPage) {
      inMiddlePage.push_back(i);
    }
  }
  ASSERT_GE(inMiddlePage.size(), 3u);
  std::vector<size_t> inFirstPage;
  const uint64_t firstPage = page(chunks[0].offset + 8) + kPage;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].End() > chunks[0].offset && chunks[i].offset < firstPage) {
      inFirstPage.push_back(i);
    }
  }
  std::vector<size_t> lastTwo{78, 79};
  const std::vector<Case> cases = {
      {"zeroed first chunk's header",
       [&](SparseFile &f) { Zero(f, chunks[0].offset, chunks[0].offset + 8); },
       {0},
       1},
      {"zeroed from the first chunk to the next page",
       [&](SparseFile &f) { Zero(f, chunks[0].offset, firstPage); },
       inFirstPage,
       1},
      {"zeroed page in the middle",
       [&](SparseFile &f) { Zero(f, middlePage, middlePage + kPage); },
       inMiddlePage,
       1},
      {"two zeroed pages apart",
       [&](SparseFile &f) {
         Zero(f, middlePage, middlePage + kPage);
         Zero(f, chunks[70].offset, chunks[70].offset + 8);
       },
       [&] {
         std::vector<size_t> both = inMiddlePage;
         both.push_back(70);
         return both;
       }(),
       2},
      {"zeroed last chunk's header",
       [&](SparseFile &f) { Zero(f, chunks[79].offset, chunks[79].offset + 8); },
       {79},
       0},
      {"zeros behind the second last chunk to the end",
       [&](SparseFile &f) { Zero(f, chunks[79].offset, end); },
       {79},
       0},
      {"the last page zeroed",
       [&](SparseFile &f) { Zero(f, page(end - 1), end); },
       [&] {
         std::vector<size_t> tail;
         for (size_t i = 0; i < chunks.size(); ++i) {
           if (chunks[i].End() > page(end - 1)) {
             tail.push_back(i);
           }
         }
         return tail;
       }(),
       0},
      {"flipped stream digit",
       [&](SparseFile &f) { Xor(f, middle.offset, 0x40); },
       {40},
       1},
      {"zeroed id",
       [&](SparseFile &f) { Zero(f, middle.offset, middle.offset + 4); },
       {40},
       1},
      {"size one more",
       [&](SparseFile &f) { Xor(f, middle.offset + 4, 0x01); },
       {40},
       1},
      {"size in the high byte",
       [&](SparseFile &f) { Xor(f, middle.offset + 7, 0x10); },
       {40},
       1},
      {"torn header: its size never written",
       [&](SparseFile &f) { Zero(f, middle.offset + 4, middle.offset + 8); },
       {40},
       1},
  };
  (void)lastTwo;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SparseFile damaged = *unfinished_;
    c.damage(damaged);
    const Repaired result = Repair(damaged);
    ASSERT_EQ(result.status, SANDREL_REPAIR_REPAIRED)
        << SandrelRepairStatusText(result.status);
    EXPECT_TRUE(result.check.errors.empty()) << result.check.ErrorText();
    std::vector<size_t> missing;
    EXPECT_TRUE(KeptAreRecorded(ChunksOf(result.check), chunks, missing));
    EXPECT_EQ(missing, c.lost);
    EXPECT_EQ(result.report.damagedSpanCount, c.spans);
    if (c.spans != 0) {
      // The first span begins at the first chunk lost and ends at the next
      // one kept; the chunks behind it are counted.
      const SandrelRepairSpan &span = result.report.damagedSpans[0];
      const size_t first = c.lost.front();
      size_t behind = first + 1;
      while (std::find(c.lost.begin(), c.lost.end(), behind) != c.lost.end()) {
        ++behind;
      }
      EXPECT_EQ(span.offset, chunks[first].offset);
      EXPECT_EQ(span.offset + span.bytes, chunks[behind].offset);
      EXPECT_EQ(span.chunksBehind,
                chunks.size() - behind -
                    (c.lost.size() -
                     static_cast<size_t>(std::count_if(
                         c.lost.begin(), c.lost.end(),
                         [&](size_t i) { return i < behind; }))));
    }
  }
}

TEST_F(Resync, AZeroedAndAFlippedHeaderGetOneVerdict) {
  const Chunk &chunk = (*recorded_)[23];
  SparseFile zeroed = *unfinished_;
  Zero(zeroed, chunk.offset, chunk.offset + 4);
  SparseFile flipped = *unfinished_;
  Xor(flipped, chunk.offset, 0x80);
  const Repaired a = Repair(zeroed);
  const Repaired b = Repair(flipped);
  ASSERT_EQ(a.status, SANDREL_REPAIR_REPAIRED);
  ASSERT_EQ(b.status, SANDREL_REPAIR_REPAIRED);
  EXPECT_EQ(a.file.FirstDifference(b.file), std::nullopt);
}

TEST_F(Resync, DataThatMerelyLooksLikeAHeaderIsNotTaken) {
  // A chunk header written into the bytes behind a damaged one, whose size
  // leads nowhere that a chunk begins: the span goes on to the next chunk
  // that a run of whole chunks confirms.
  const std::vector<Chunk> &chunks = *recorded_;
  SparseFile damaged = *unfinished_;
  Zero(damaged, chunks[30].offset, chunks[30].offset + 8);
  const uint8_t fake[8] = {'0', '0', 'd', 'c', 100, 0, 0, 0};
  damaged.Write(chunks[30].offset + 64, fake, sizeof fake);
  const Repaired result = Repair(damaged);
  ASSERT_EQ(result.status, SANDREL_REPAIR_REPAIRED);
  std::vector<size_t> missing;
  EXPECT_TRUE(KeptAreRecorded(ChunksOf(result.check), chunks, missing));
  EXPECT_EQ(missing, std::vector<size_t>{30});
}

// Flipped, zeroed and shifted bytes at every place of a small recording's
// data: the repair keeps every chunk behind the damage and every one in
// front of it but perhaps the one right before, and only chunks that were
// written. Behind the damage, fewer than three chunks that only the end of
// the file follows confirm nothing (the end of a file cut short is no
// witness): they may go with the torn tail. Flips set the high bit, which no id byte has, so that no flip
// turns one id of the file into another (which no reader could tell).
TEST(ResyncSweep, EveryPlaceOfASmallRecording) {
  const RecordingScript script = OneSegment(8, 300, 200);
  const SparseFile unfinished = RunScript(script, SIZE_MAX, SIZE_MAX, false).file;
  const std::vector<Chunk> chunks =
      ChunksOf(avi::CheckAviStructure(RunScript(script, SIZE_MAX, SIZE_MAX).file));
  ASSERT_EQ(chunks.size(), 16u);
  // From the first chunk on: the 'movi' list's header ends the header
  // region, and damage there is the header's.
  const uint64_t data = chunks.front().offset;
  const uint64_t end = unfinished.Size();
  struct Kind {
    const char *name;
    uint64_t bytes;
    std::function<void(SparseFile &, uint64_t)> apply;
  };
  const Kind kinds[] = {
      {"flipped", 1, [](SparseFile &f, uint64_t at) { Xor(f, at, 0x80); }},
      {"zeroed", 4,
       [end](SparseFile &f, uint64_t at) { Zero(f, at, std::min(end, at + 4)); }},
      {"shifted", 8,
       [&unfinished, end](SparseFile &f, uint64_t at) {
         uint8_t bytes[8] = {};
         const uint64_t from = std::min(end, at + 2);
         const size_t n = static_cast<size_t>(std::min<uint64_t>(8, end - from));
         ASSERT_TRUE(unfinished.Read(from, bytes, n));
         f.Write(at, bytes, static_cast<size_t>(std::min<uint64_t>(8, end - at)));
       }},
  };
  size_t cases = 0, lostBefore = 0;
  for (const Kind &kind : kinds) {
    for (uint64_t at = data; at < end; ++at) {
      SCOPED_TRACE(std::string(kind.name) + " at " + std::to_string(at));
      SparseFile damaged = unfinished;
      kind.apply(damaged, at);
      const Repaired result = Repair(damaged);
      ++cases;
      ASSERT_EQ(result.status, SANDREL_REPAIR_REPAIRED)
          << SandrelRepairStatusText(result.status);
      ASSERT_TRUE(result.check.errors.empty()) << result.check.ErrorText();
      std::vector<size_t> missing;
      ASSERT_TRUE(KeptAreRecorded(ChunksOf(result.check), chunks, missing))
          << "a chunk kept that was not written";
      // The chunks the damaged bytes touch, and the one right in front.
      const uint64_t last = at + kind.bytes;
      size_t behind = 0;
      while (behind < chunks.size() && chunks[behind].offset < last) {
        ++behind;
      }
      const bool shortTail = chunks.size() - behind < 3;
      for (const size_t i : missing) {
        const bool touched = chunks[i].offset < last && chunks[i].End() > at;
        const bool before = i + 1 < chunks.size() &&
                            chunks[i + 1].offset < last &&
                            chunks[i + 1].End() > at && !touched;
        const bool inShortTail = shortTail && i >= behind;
        ASSERT_TRUE(touched || before || inShortTail) << "chunk " << i << " lost";
        lostBefore += before ? 1 : 0;
      }
    }
  }
  std::printf("[ sweep ] %zu damaged recordings repaired; %zu lost the chunk "
              "in front of the damage\n",
              cases, lostBefore);
}

} // namespace
} // namespace sandrel::test
