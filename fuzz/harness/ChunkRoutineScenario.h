// The chunk routines under the writer fuzzer: calls with hostile records,
// flags, counts and handles on a file of their own, each successful call
// checked against the bytes it must have left in the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Sandrel.h"
#include "support/MemoryFiles.h"

namespace sandrel::fuzz {

class ChunkRoutineScenario {
public:
  ChunkRoutineScenario(test::MemoryFileSystem &memory,
                       std::vector<std::string> &violations)
      : memory_(memory), violations_(violations) {}
  ~ChunkRoutineScenario();
  ChunkRoutineScenario(const ChunkRoutineScenario &) = delete;
  ChunkRoutineScenario &operator=(const ChunkRoutineScenario &) = delete;

  /// Decodes and runs one call.
  void Step(FuzzInput &in);
  /// Closes the file, when one is open.
  void CloseFile();
  bool HasOpenFile() const { return file_ != INVALID_HANDLE_VALUE; }
  uint32_t Checked() const { return checked_; }

private:
  void Violation(const std::string &what);
  /// The file's position as the in-memory files keep it.
  uint64_t Position();
  /// The bytes of the file at offset, or an empty vector when they lie past
  /// its end.
  std::vector<uint8_t> BytesAt(uint64_t offset, size_t length);
  void ExpectBytes(const char *routine, uint64_t offset,
                   const std::vector<uint8_t> &want);
  void ExpectPosition(const char *routine, uint64_t want);
  void ExpectResult(const char *routine, int32_t result);

  void CreateChunk(FuzzInput &in, SandrelHandle file);
  void WriteData(FuzzInput &in, SandrelHandle file);
  void Skip(FuzzInput &in, SandrelHandle file);
  void Ascend(FuzzInput &in, SandrelHandle file);
  void WriteChunk(FuzzInput &in, SandrelHandle file);
  void WriteToFile(FuzzInput &in, SandrelHandle file);

  /// A count and the block it is written from: bytes of the input for
  /// small counts (they are kept and checked), the dropped payload for
  /// large ones, or null.
  struct Block {
    const void *data = nullptr;
    uint32_t count = 0;
    bool checkable = false;
  };
  Block TakeBlock(FuzzInput &in);

  test::MemoryFileSystem &memory_;
  std::vector<std::string> &violations_;
  SandrelHandle file_ = INVALID_HANDLE_VALUE;
  std::array<mmmck, 4> records_{};
  std::vector<uint8_t> block_;
  uint32_t checked_ = 0;
};

/// Payload block whose writes the in-memory files count but do not keep:
/// chunks of any size are written from it.
const uint8_t *DroppedPayload();
inline constexpr size_t kDroppedPayloadBytes = size_t{1} << 20;

} // namespace sandrel::fuzz
