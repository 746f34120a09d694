// Recordings replayed in memory for the crash tests: a script of writer
// calls (streams, chunks, markers), run over a write journal so that any
// moment of the recording can be rebuilt, and run again stopped after a
// given chunk as the reference a repair must match.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/CrashJournal.h"

namespace sandrel::test {

struct ScriptStep {
  bool marker = false;
  int32_t stream = 0;
  uint32_t size = 0;
  uint32_t flags = AVIIF_KEYFRAME;
  /// The chunk's two-character code; 0: "wb" for stream 1, else "dc".
  uint16_t twoCC = 0;
  /// Not a chunk: one more video stream is added (the next stream number).
  bool addsStream = false;
};

struct RecordingScript {
  std::string name;
  bool interleaved = false;
  /// Further 'avih' flags the host passes to Open (AVIF_HASINDEX, say).
  uint32_t flags = 0;
  bool audio = true; ///< a second stream, audio with a sample size of 4
  bool severalSegments = false; ///< a volume that takes files past 2^31
  /// Chunk bodies come from a buffer whose bytes the files do not keep.
  bool dropPayloads = false;
  /// The writer's SandrelOptions.syncMilliseconds; when not 0, the script
  /// pauses for longer than that after every fifth chunk, so that syncs
  /// fall between its chunks as well as at the writer's own points.
  uint32_t syncMilliseconds = 0;
  std::vector<ScriptStep> steps;
};

/// One run of a script, stopped after `chunks` chunks; markers and streams
/// of steps before `markersBefore` are added. Close is given the frame count
/// (stream 0's chunks) and the audio length as the writer counts it, unless
/// close is false.
struct ScriptRun {
  SparseFile file;
  std::vector<WriteJournal::Record> records;
  struct ChunkMark {
    size_t step = 0;
    size_t lastRecord = 0; ///< the chunk's last write (its data)
  };
  std::vector<ChunkMark> chunks;
  /// The first record written by each step, and by Close.
  std::vector<size_t> stepFirstRecord;
  size_t closeFirstRecord = 0;
  int32_t closeResult = 0;
};

/// The script's name, for the tests' parameter listings.
inline void PrintTo(const RecordingScript &script, std::ostream *out) {
  *out << script.name;
}

/// With failCloseWritesFrom k > 0, every write of Close from its k-th on
/// fails, as on a volume that has just filled up.
ScriptRun RunScript(const RecordingScript &script, size_t chunks,
                    size_t markersBefore, bool close = true,
                    uint64_t failCloseWritesFrom = 0);

/// Counts a chunk of stream adds to the stream's length, as Write counts.
uint32_t LengthOf(const RecordingScript &script, const ScriptStep &step);

} // namespace sandrel::test
