// A write-back buffer between a file's logical position and the file: small
// writes collect in memory and reach the file in few, large writes; tell and
// seek only move the logical position.
//
// The buffer holds a run of pending bytes, all written by the caller, that
// belong at a known file offset. A write at a position inside or at the end
// of that run lands in memory, so a chunk whose header is patched while the
// chunk still lies in the buffer costs no call on the file at all. When the
// run ends the file, a write a little past its end (behind the unwritten pad
// byte of an odd chunk, say) lands in memory too, the gap filled with the
// zeros the file would read there. Anything else first sends the run to the
// file. Large writes go straight to the file (after the run they follow, in
// one gathered write when they continue it): the system copies their bytes
// anyway, and a copy into the buffer first would cost more than the calls
// it saves.
//
// Pending bytes wait for a bounded time as well as for room: a write that
// comes a second or more after the oldest pending byte was written first
// sends the run to the file, so a file written slowly (one small audio
// chunk a second, say) holds back no more than about a second of it, and
// never more than the buffer's capacity. The buffer reads a coarse clock
// (a few nanoseconds, no system call) once per write that adds bytes to
// the run; it starts no thread and sets no timer, so bytes written last
// stay pending until the next write or Flush.
//
// The buffer knows where the file ends because the file starts empty and
// every byte of it is written through the buffer.
//
// Every byte goes to the file at its absolute offset, so a position moved
// past the file's end leaves a gap that reads as zero, and nothing depends
// on the descriptor's own position. Offsets are 64-bit throughout.
//
// Failures: a write fails, with the count of its own bytes that reached the
// file, when those bytes cannot be buffered or written. Pending bytes that
// fail to reach the file belonged to earlier writes that had already
// reported success; their loss is reported by the call that tried to send
// them (a later write, or Flush when the file is closed), and from then on
// every write and Flush fails, so the loss cannot go unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace sandrel::host::posix {

/// A run of bytes for a gathered write.
struct WritePiece {
  const uint8_t *data;
  size_t length;
};

/// Where the buffer's bytes go: a file written at absolute offsets.
class WriteSink {
public:
  virtual ~WriteSink() = default;
  /// Writes the pieces one after another from offset on. Returns true when
  /// all their bytes were written; *written receives the bytes that were,
  /// counted from the first piece's start.
  virtual bool WriteAt(uint64_t offset, std::span<const WritePiece> pieces,
                       uint64_t *written) = 0;
};

/// Where the buffer reads the time: nanoseconds of a clock that never goes
/// back. Tests put in a clock of their own.
class WriteClock {
public:
  virtual ~WriteClock() = default;
  virtual uint64_t Nanoseconds() const = 0;
};

/// The system's coarse monotonic clock: read from memory the kernel keeps
/// up to date, a few milliseconds fine.
const WriteClock &CoarseMonotonicClock();

class WriteBuffer {
public:
  /// The largest position: file offsets are signed 64-bit to the system.
  static constexpr uint64_t kMaxPosition = INT64_MAX;
  /// Gaps behind the file's end up to this size are filled in memory;
  /// larger ones are left to the file system (holes that read as zero).
  static constexpr uint64_t kMaxZeroFill = 4096;
  /// Pending bytes go to the sink at the first write that comes this long
  /// after the oldest of them was written.
  static constexpr uint64_t kMaxHoldNanoseconds = 1'000'000'000;

  /// A buffer of capacity bytes in front of sink; writes of straightFrom
  /// bytes or more (capacity at most) bypass it. When the memory cannot be
  /// had, the capacity is 0 and every write goes straight to the sink.
  WriteBuffer(WriteSink &sink, size_t capacity, size_t straightFrom = SIZE_MAX,
              const WriteClock &clock = CoarseMonotonicClock());
  WriteBuffer(const WriteBuffer &) = delete;
  WriteBuffer &operator=(const WriteBuffer &) = delete;

  /// Writes count bytes at the position and advances it by the bytes taken
  /// (all of them on success, *transferred of them on failure).
  bool Write(const void *data, uint32_t count, uint32_t *transferred);

  /// Moves the position to base + distance, base being 0 or the position.
  /// Fails, leaving the position, when the target is negative or past
  /// kMaxPosition.
  bool Seek(int64_t distance, bool fromCurrent);

  uint64_t Position() const { return position_; }

  /// Sends the pending bytes to the sink. False when they, or bytes pending
  /// earlier, could not be written.
  bool Flush();

  size_t Capacity() const { return capacity_; }
  /// Bytes waiting for the sink.
  size_t Pending() const { return length_; }
  /// True once pending bytes have been lost.
  bool Failed() const { return failed_; }

private:
  uint64_t End() const { return start_ + length_; }
  bool WriteStraight(const uint8_t *bytes, uint32_t count,
                     uint32_t *transferred);

  WriteSink &sink_;
  const WriteClock &clock_;
  std::unique_ptr<uint8_t[]> storage_;
  size_t capacity_;
  size_t straightFrom_;
  uint64_t start_ = 0; ///< file offset of the first pending byte
  size_t length_ = 0;  ///< pending bytes
  uint64_t position_ = 0;
  uint64_t fileEnd_ = 0; ///< the file's size once the run is written
  uint64_t runBorn_ = 0; ///< clock reading when the run's first byte came
  bool failed_ = false;
};

} // namespace sandrel::host::posix
