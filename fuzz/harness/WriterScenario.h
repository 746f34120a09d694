// The writer fuzzer's harness: input bytes decoded into a sequence of
// writer calls (Open, AddStream, Write, AddMarker, Close), of the six chunk
// routines, and of faults planned in the in-memory file services and the
// heap, with hostile arguments throughout.
//
// What the harness holds the library to:
// - every call returns one of its documented codes, and refuses what it
//   must refuse (an unknown stream, a null block with a length, a writer
//   that is not open);
// - after every Close that returns 0 for a recording (frame or sample
//   count not 0), the structure checker accepts the file, and the file
//   holds exactly the chunks whose Write returned 0 (zero-length "wb"
//   chunks, which are never written, aside): per stream, in order, with
//   their chunk ids and sizes; and exactly the markers the writer kept, in
//   order, with their times, durations and texts. A marker counts as kept
//   when AddMarker added a record to the writer's list; a kept ASCII text
//   must be the text given;
// - a chunk routine that returns 0 has put exactly what it documents into
//   the file and left the position where it documents;
// - when a writer is destroyed, no file handle of it and no heap block
//   stays behind;
// - every file a recording leaves on its way (unfinished, cut at any byte,
//   with flipped header or index bytes) repairs as CrashRepairCheck.h says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sandrel::fuzz {

struct WriterScenarioResult {
  /// What the library did wrong; empty when it held to everything.
  std::vector<std::string> violations;
  /// Recordings that Close finished with 0 and the harness checked.
  uint32_t filesChecked = 0;
  /// Of them: files of several RIFF segments, files with 'rec ' lists,
  /// files with markers.
  uint32_t severalSegments = 0;
  uint32_t interleaved = 0;
  uint32_t withMarkers = 0;
  /// Chunk routine calls that returned 0 and were checked.
  uint32_t chunkRoutinesChecked = 0;
  /// Unfinished files (left whole, cut, with flipped bytes) that the repair
  /// finished and the harness checked, and those it refused.
  uint32_t repairsChecked = 0;
  uint32_t refusalsChecked = 0;
};

/// The file stack the recordings go to, chosen by the input's first byte:
/// a byte from kFirstStackModeByte on is taken and puts the writer's
/// shipping stack (its write buffer; with a write-behind queue; with the
/// syncs of the crash protocol) over the in-memory files; any other byte
/// begins the operations, and the writer writes straight to the files, as
/// inputs always did. On the stack a Write's chunk is real memory, its size
/// bounded, and the file is checked as a whole: when Close returns 0, as
/// above; otherwise the file as the writer left it is repaired (whole and
/// with flipped bytes) and may hold only chunks the Writes made,
/// acknowledged ones at their places.
enum class StackMode : uint8_t { Direct, Synchronous, WriteBehind, Syncs };
inline constexpr uint8_t kFirstStackModeByte = 0xFD;

WriterScenarioResult RunWriterScenario(const uint8_t *data, size_t size);

/// The operations of the input format, for writing seed inputs. Each
/// operation is one byte (taken modulo kOperationCount), followed by its
/// arguments as WriterScenario.cpp reads them.
enum class Operation : uint8_t {
  Open,
  AddStream,
  Write,
  WriteBurst,
  AddMarker,
  Fault,
  Close,
  NewWriter,
  ChunkRoutine,
  kOperationCount,
};

} // namespace sandrel::fuzz
