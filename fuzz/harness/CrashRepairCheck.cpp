#include "CrashRepairCheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "SandrelRepair.h"

namespace sandrel::fuzz {
namespace {

using test::SparseFile;
using test::WriteJournal;
using Records = std::vector<WriteJournal::Record>;

constexpr const char *kRepairPath = "/memory/repair.avi";
constexpr int kMostFlips = 4;

// splitmix64: the harness's choices, the same for the same input.
class Choices {
public:
  explicit Choices(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  /// A number below bound (> 0).
  uint64_t Below(uint64_t bound) { return Next() % bound; }

private:
  uint64_t state_;
};

// The moment a file is cut: after `writes` whole records and `bytes` bytes
// of the next one.
struct Cut {
  size_t writes = 0;
  uint32_t bytes = 0;
};

using test::avi::ChunkInfo;

std::string Describe(const ChunkInfo &chunk) {
  std::ostringstream text;
  text << test::avi::FourccText(chunk.id) << '/' << chunk.size << " at "
       << chunk.offset;
  return text.str();
}

// The same chunk: the same id and size at the same place.
bool SameChunk(const ChunkInfo &a, const ChunkInfo &b) {
  return a.offset == b.offset && a.id == b.id && a.size == b.size;
}

std::string Describe(const Cut &cut) {
  return "cut after " + std::to_string(cut.writes) + " writes and " +
         std::to_string(cut.bytes) + " bytes";
}

// The data chunks of a checked file, in file order.
std::vector<ChunkInfo> ChunksOf(const test::avi::AviReport &report) {
  std::vector<ChunkInfo> chunks;
  for (const test::avi::StreamInfo &stream : report.streams) {
    chunks.insert(chunks.end(), stream.chunks.begin(), stream.chunks.end());
  }
  std::sort(chunks.begin(), chunks.end(),
            [](const ChunkInfo &a, const ChunkInfo &b) {
              return a.offset < b.offset;
            });
  return chunks;
}

class Repairs {
public:
  Repairs(const RecordingHistory &history, std::vector<std::string> &found,
          CrashRepairTally &tally)
      : history_(history), records_(*history.records), found_(found),
        tally_(tally) {}

  // The file as the writer left it, or cut at the given moment, repaired.
  void Plain(const Cut &cut, const std::string &what) {
    const SparseFile file =
        WriteJournal::Replay(records_, cut.writes, cut.bytes);
    std::vector<ChunkInfo> repaired;
    const int32_t status = Repair(file, what, repaired);
    const std::vector<const WrittenChunk *> acknowledged = Acknowledged(cut);
    if (status == SANDREL_REPAIR_REPAIRED) {
      CompareChunks(repaired, acknowledged, cut, what);
      return;
    }
    const bool refusable = acknowledged.empty() || InHeaderRegion(cut) ||
                           ((status == SANDREL_REPAIR_ALREADY_FINISHED ||
                             status == SANDREL_REPAIR_TRUNCATED) &&
                            Finished(file));
    if (!refusable) {
      Violation(what + ": the repair returned " + std::to_string(status) +
                " (" + SandrelRepairStatusText(status) + ") with " +
                std::to_string(acknowledged.size()) +
                " chunks acknowledged before the cut");
    }
  }

  // The file as the writer left it, repaired with nothing but the chunks
  // the Writes made.
  void Left(const Cut &cut) {
    const SparseFile file =
        WriteJournal::Replay(records_, cut.writes, cut.bytes);
    std::vector<ChunkInfo> repaired;
    if (Repair(file, "the unfinished file", repaired) ==
        SANDREL_REPAIR_REPAIRED) {
      NothingInvented(repaired, "the unfinished file");
    }
  }

  // The file cut at the given moment, with bytes flipped.
  void Flipped(const Cut &cut, Choices &choices) {
    SparseFile file = WriteJournal::Replay(records_, cut.writes, cut.bytes);
    std::vector<std::pair<uint64_t, uint64_t>> targets; // [from, to)
    if (history_.headerReserve != 0) {
      targets.emplace_back(0, history_.headerReserve);
    }
    for (size_t r = 0; r < cut.writes && r < records_.size(); ++r) {
      const WriteJournal::Record &record = records_[r];
      if (record.stored && IsIndexWrite(record) && !Overwritten(r, cut)) {
        targets.emplace_back(record.position, record.position + record.count);
      }
    }
    if (targets.empty() || file.Size() == 0) {
      return;
    }
    const int flips = 1 + static_cast<int>(choices.Below(kMostFlips));
    std::string what = "flipped";
    for (int f = 0; f < flips; ++f) {
      const auto &[from, to] = targets[choices.Below(targets.size())];
      const uint64_t at = from + choices.Below(to - from);
      uint8_t byte = 0;
      if (at >= file.Size() || !file.Read(at, &byte, 1)) {
        continue;
      }
      byte ^= static_cast<uint8_t>(1 + choices.Below(255));
      file.Write(at, &byte, 1);
      what += ' '; // two appends: GCC 12's -O3 takes " " + string for an
      what += std::to_string(at); // overlapping copy (-Wrestrict)
    }
    what += ", " + Describe(cut);
    std::vector<ChunkInfo> repaired;
    if (Repair(file, what, repaired) == SANDREL_REPAIR_REPAIRED) {
      NothingInvented(repaired, what);
    }
  }

  size_t RecordCount() const { return records_.size(); }

private:
  void Violation(const std::string &what) { found_.push_back(what); }

  // Repairs file in place; a file the repair refuses must stay as it was.
  // A repaired one must pass the structure checker; its chunks are
  // returned.
  int32_t Repair(const SparseFile &file, const std::string &what,
                 std::vector<ChunkInfo> &repaired) {
    test::MemoryRepairFiles files;
    const auto entry = files.Put(kRepairPath, file);
    SandrelRepairReport report{};
    const int32_t status = test::RepairIn(files, kRepairPath, nullptr, &report);
    if (status != SANDREL_REPAIR_REPAIRED) {
      ++tally_.refused;
      if (const auto at = entry->file->FirstDifference(file)) {
        Violation(what + ": the repair returned " + std::to_string(status) +
                  " but changed the file at " + std::to_string(*at));
      }
      return status;
    }
    ++tally_.repaired;
    const test::avi::AviReport checked =
        test::avi::CheckAviStructure(*entry->file);
    const size_t shown = std::min<size_t>(checked.errors.size(), 6);
    for (size_t e = 0; e < shown; ++e) {
      Violation(what +
                ": repaired, but the checker says: " + checked.errors[e]);
    }
    repaired = ChunksOf(checked);
    return status;
  }

  std::vector<const WrittenChunk *> Acknowledged(const Cut &cut) const {
    std::vector<const WrittenChunk *> chunks;
    for (const WrittenChunk &chunk : history_.written) {
      if (chunk.records <= cut.writes) {
        chunks.push_back(&chunk);
      }
    }
    return chunks;
  }

  // Whether the cut lies in a write into the header region, or behind a
  // call whose writes into it failed: a rewrite without room for a head
  // copy survives neither.
  bool InHeaderRegion(const Cut &cut) const {
    bool failed = false;
    for (const RecordingHistory::RegionWrite &call : history_.regionWrites) {
      if (call.records <= cut.writes) {
        failed = call.failed;
      }
    }
    if (failed) {
      return true;
    }
    if (cut.writes >= records_.size()) {
      return false;
    }
    const WriteJournal::Record &record = records_[cut.writes];
    return cut.bytes != 0 && record.count != 0 &&
           record.position < uint64_t{history_.headerReserve} + 12;
  }

  static bool Finished(const SparseFile &file) {
    uint8_t form[4] = {};
    return file.Read(8, form, 4) && std::memcmp(form, "AVI ", 4) == 0;
  }

  // A standard index chunk or 'idx1' going to the file.
  static bool IsIndexWrite(const WriteJournal::Record &record) {
    return record.count >= 8 &&
           ((record.bytes[2] == 'i' && record.bytes[3] == 'x') ||
            std::memcmp(record.bytes.data(), "idx1", 4) == 0);
  }

  // Whether a later write before the cut went over bytes of the r-th
  // record, or a cut of the file took some: an index write that failed is
  // undone, and chunks are written where it lay, so its bytes no longer
  // hold an index.
  bool Overwritten(size_t r, const Cut &cut) const {
    const WriteJournal::Record &record = records_[r];
    const uint64_t end = record.position + record.count;
    for (size_t later = r + 1; later <= cut.writes && later < records_.size();
         ++later) {
      const WriteJournal::Record &next = records_[later];
      const uint64_t count =
          later == cut.writes ? std::min(cut.bytes, next.count) : next.count;
      if (next.truncation ? next.position < end
                          : count != 0 && next.position < end &&
                                next.position + count > record.position) {
        return true;
      }
    }
    return false;
  }

  // A chunk that a Write begun after the last acknowledged chunk and
  // before the cut put into the file.
  bool CouldBeInFlight(const ChunkInfo &chunk, size_t after,
                       const Cut &cut) const {
    return std::any_of(history_.attempted.begin(), history_.attempted.end(),
                       [&](const AttemptedChunk &attempt) {
                         return attempt.fromRecord >= after &&
                                attempt.fromRecord <= cut.writes &&
                                attempt.chunk.id == chunk.id &&
                                attempt.chunk.size == chunk.size;
                       });
  }

  void CompareChunks(const std::vector<ChunkInfo> &got,
                     const std::vector<const WrittenChunk *> &want,
                     const Cut &cut, const std::string &what) {
    size_t same = 0;
    while (same < got.size() && same < want.size() &&
           SameChunk(got[same], want[same]->chunk)) {
      ++same;
    }
    const size_t after = want.empty() ? 0 : want.back()->records;
    const bool whole = same == want.size() && got.size() == want.size();
    const bool oneMore = same == want.size() && got.size() == want.size() + 1 &&
                         CouldBeInFlight(got.back(), after, cut);
    const bool lastEmptyDropped = same + 1 == want.size() &&
                                  got.size() == same &&
                                  want.back()->chunk.size == 0;
    if (whole || oneMore || lastEmptyDropped) {
      return;
    }
    std::ostringstream text;
    text << what << ": the repaired file holds " << got.size() << " chunks, "
         << want.size()
         << " were acknowledged before the cut; first difference at chunk "
         << same << ": file "
         << (same < got.size() ? Describe(got[same]) : std::string("(none)"))
         << ", acknowledged "
         << (same < want.size() ? Describe(want[same]->chunk)
                                : std::string("(none)"));
    Violation(text.str());
  }

  // Every chunk of a repaired file is one a Write made.
  void NothingInvented(const std::vector<ChunkInfo> &repaired,
                       const std::string &what) {
    std::map<uint64_t, std::pair<uint32_t, uint32_t>> written;
    for (const WrittenChunk &chunk : history_.written) {
      written[chunk.chunk.offset] = {chunk.chunk.id, chunk.chunk.size};
    }
    std::set<std::pair<uint32_t, uint32_t>> attempted;
    for (const AttemptedChunk &chunk : history_.attempted) {
      attempted.insert({chunk.chunk.id, chunk.chunk.size});
    }
    for (const ChunkInfo &chunk : repaired) {
      const auto at = written.find(chunk.offset);
      const std::pair<uint32_t, uint32_t> made{chunk.id, chunk.size};
      if ((at == written.end() || at->second != made) &&
          attempted.count(made) == 0) {
        Violation(what + ": the repaired file holds a chunk no Write made: " +
                  Describe(chunk));
        return;
      }
    }
  }

  const RecordingHistory &history_;
  const Records &records_;
  std::vector<std::string> &found_;
  CrashRepairTally &tally_;
};

// A cut at a random byte of everything written.
Cut AnyCut(const Records &records, Choices &choices) {
  uint64_t total = 0;
  for (const WriteJournal::Record &record : records) {
    total += record.count;
  }
  uint64_t at = choices.Below(total + 1);
  for (size_t r = 0; r < records.size(); ++r) {
    if (at < records[r].count) {
      return {r, static_cast<uint32_t>(at)};
    }
    at -= records[r].count;
  }
  return {records.size(), 0};
}

// A cut inside a write of headers or indexes (everything but chunk data).
std::optional<Cut> CutInStoredWrite(const Records &records, Choices &choices) {
  std::vector<size_t> stored;
  for (size_t r = 0; r < records.size(); ++r) {
    if (records[r].stored && records[r].count > 1) {
      stored.push_back(r);
    }
  }
  if (stored.empty()) {
    return std::nullopt;
  }
  const size_t r = stored[choices.Below(stored.size())];
  return Cut{r, static_cast<uint32_t>(1 + choices.Below(records[r].count - 1))};
}

} // namespace

void CheckCrashRepairs(const RecordingHistory &history, uint64_t seed,
                       std::vector<std::string> &violations,
                       CrashRepairTally &tally) {
  if (history.records == nullptr || history.records->empty()) {
    return;
  }
  Choices choices(seed);
  Repairs repairs(history, violations, tally);
  const Cut whole{repairs.RecordCount(), 0};
  if (history.wholeFileOnly) {
    if (!history.finished) {
      repairs.Left(whole);
    }
    repairs.Flipped(whole, choices);
    return;
  }
  if (!history.finished) {
    repairs.Plain(whole, "the unfinished file");
  }
  const Cut any = AnyCut(*history.records, choices);
  repairs.Plain(any, "the file " + Describe(any));
  if (const std::optional<Cut> inside =
          CutInStoredWrite(*history.records, choices)) {
    repairs.Plain(*inside, "the file " + Describe(*inside));
  }
  repairs.Flipped(history.finished ? any : whole, choices);
}

} // namespace sandrel::fuzz
