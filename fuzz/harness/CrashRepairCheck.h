// The repair of the files a recording leaves when its host dies: the file
// as the writer left it when it was never finished, the file cut at a
// random byte of the writes that made it, cut inside a header or index
// write (segment closes and header rewrites among them), and with random
// bytes of the header region or of a closed segment's indexes flipped.
//
// What the harness holds the repair to:
// - a file that is only cut (or left whole) repairs into a file that the
//   structure checker accepts and that holds exactly the chunks whose Write
//   had returned 0 before the cut, at their places, with their ids and
//   sizes, in order; behind them it may hold one chunk that a Write begun
//   after the last of them had put whole into the file (a crash cannot tell
//   whether that Write was to return 0), and it may lack a last chunk of
//   size 0, which the repair drops as one whose data may never have
//   arrived. It may refuse the file (as damaged or not its own) only when
//   no chunk was acknowledged yet or the cut lies in a write of the header
//   region;
// - a file with flipped bytes either repairs into a file that the checker
//   accepts and whose chunks are all chunks a Write made, or is refused and
//   left unchanged;
// - a refused file is never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/CrashJournal.h"
#include "support/avi/AviStructure.h"

namespace sandrel::fuzz {

/// A chunk whose Write returned 0: its id, place and size, as the reader
/// reports a chunk it finds, and how many writes of the journal made it
/// whole.
struct WrittenChunk {
  test::avi::ChunkInfo chunk;
  size_t records = 0;
};

/// A Write that went to the file (whatever it returned): the id and size of
/// its chunk, and the journal's length when the call began.
struct AttemptedChunk {
  test::avi::ChunkInfo chunk;
  size_t fromRecord = 0;
};

/// One recording, from Open to its end.
struct RecordingHistory {
  const std::vector<test::WriteJournal::Record> *records = nullptr;
  std::vector<WrittenChunk> written;
  std::vector<AttemptedChunk> attempted;
  /// Where the first 'movi' list begins; 0 before the first Write reserved
  /// the header region.
  uint32_t headerReserve = 0;
  /// Close returned 0: the whole file is finished and checked elsewhere.
  bool finished = false;
  /// The calls that wrote into the header region: the journal's length
  /// after each, and whether it failed (which may leave a torn region that
  /// no repair can read).
  struct RegionWrite {
    size_t records = 0;
    bool failed = false;
  };
  std::vector<RegionWrite> regionWrites;
  /// The writes went through the write buffer: one write holds many chunks
  /// and a Write may return before its chunk reaches the file, so the
  /// writes say nothing of single chunks (written[].records and
  /// attempted[].fromRecord are not kept). Only the file as the writer left
  /// it is repaired, whole and with flipped bytes, and its chunks are held
  /// to be ones the Writes made; attempted holds the Writes that failed.
  bool wholeFileOnly = false;
};

struct CrashRepairTally {
  uint32_t repaired = 0; ///< files the repair finished and the harness checked
  uint32_t refused = 0;  ///< files it refused, checked unchanged
};

/// Repairs the files that history gives (choices drawn from seed) and
/// appends what the repair did wrong to violations.
void CheckCrashRepairs(const RecordingHistory &history, uint64_t seed,
                       std::vector<std::string> &violations,
                       CrashRepairTally &tally);

} // namespace sandrel::fuzz
