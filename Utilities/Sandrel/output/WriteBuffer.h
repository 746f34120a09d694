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
// file. The run lies in memory at the same offset within the buffer as in
// the file within a buffer-sized block (failing room for that, within a
// page), so a run that fills up ends on a block boundary, the runs after
// it are whole aligned blocks, and the system copies page to page.
//
// Large writes go to the file without a copy, in one gathered write behind
// the run they continue: the bytes up to the next 64 KiB boundary join the
// run, the aligned middle goes straight from the caller's memory, and the
// rest stays in the buffer as the next run, so the writes of a file of
// large chunks start and end on 64 KiB boundaries.
//
// Pending bytes wait for a bounded time as well as for room: a write that
// comes a second or more after the oldest pending byte was written first
// sends the run to the file, so a file written slowly (one small audio
// chunk a second, say) holds back no more than about a second of it, and
// never more than the buffer's capacity. The buffer reads a coarse clock
// (a few nanoseconds, no system call) once per write that adds bytes to
// the run, except writes that continue the one before them at once (a
// chunk's contents behind its header), which take its reading; it starts
// no thread and sets no timer, so bytes written last stay pending until the
// next write or Flush.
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
#include <cstring>
#include <memory>
#include <span>

#include "../format/ChunkHeader.h"
#include "../platform/Clock.h"
#include "../platform/File.h"

namespace sandrel::output {

/// Where the buffer reads the time: nanoseconds of a clock that never goes
/// back. Tests put in a clock of their own.
class WriteClock {
public:
  virtual ~WriteClock() = default;
  virtual uint64_t Nanoseconds() const = 0;
};

/// The platform's coarse monotonic clock (platform/Clock.h).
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
  /// The page size the buffer aligns its writes to; buffers smaller than
  /// two pages do not align.
  static constexpr uint64_t kPage = 4096;
  /// Large writes start and end on multiples of this, in buffers of twice
  /// that size or more (of a page in smaller ones): file systems that cache
  /// a file in large blocks of pages (ext4 does) take writes so aligned
  /// faster.
  static constexpr uint64_t kStraightAlignment = 65536;

  /// A buffer of capacity bytes in front of sink; writes of straightFrom
  /// bytes or more (capacity at most) bypass it. When the memory cannot be
  /// had, the capacity is 0 and every write goes straight to the sink.
  WriteBuffer(platform::File &sink, size_t capacity,
              size_t straightFrom = SIZE_MAX,
              const WriteClock &clock = CoarseMonotonicClock());
  WriteBuffer(const WriteBuffer &) = delete;
  WriteBuffer &operator=(const WriteBuffer &) = delete;

  /// Writes count bytes at the position and advances it by the bytes taken
  /// (all of them on success, *transferred of them on failure).
  bool Write(const void *data, uint32_t count, uint32_t *transferred) {
    return WriteFast(data, count, transferred, true);
  }

  /// Write for bytes that continue the write just before them at once (a
  /// chunk's contents behind the header written a moment ago): they take
  /// their time from that write and do not read the clock themselves.
  bool WriteContinuing(const void *data, uint32_t count,
                       uint32_t *transferred) {
    return WriteFast(data, count, transferred, false);
  }

  /// Writes the pieces one after another at offset in one step, as the
  /// writes of each would (a data chunk: its 8-byte header, its data and
  /// its pad byte), and leaves the position behind them; true when done,
  /// false (having done nothing) when they do not land in the pending run
  /// as it stands, a piece is one that goes straight to the sink, or the
  /// run has waited its time: the caller then makes the writes. offset may
  /// lie one byte behind the end of a run that ends the file (the pad byte
  /// of the chunk before, passed over), which reads as zero.
  bool PutPieces(uint64_t offset, std::span<const platform::Piece> pieces) {
    const uint64_t within = offset - start_; // huge when before the run
    if (length_ == 0 || within > length_ + 1) {
      return false;
    }
    uint64_t total = 0;
    for (const platform::Piece &piece : pieces) {
      if (piece.length >= straightFrom_) {
        return false;
      }
      total += piece.length;
    }
    if (within + total > room_) {
      return false;
    }
    if (within + total > length_) {
      if (Now() - runBorn_ >= kMaxHoldNanoseconds) {
        return false;
      }
      if (within > length_) {
        if (End() != fileEnd_) {
          return false; // the byte between is the file's, not known here
        }
        run_[length_] = 0;
      }
    }
    uint8_t *at = run_ + within;
    for (const platform::Piece &piece : pieces) {
      if (piece.length == 8) { // chunk headers: a copy the compiler inlines
        std::memcpy(at, piece.data, 8);
      } else if (piece.length != 0) {
        std::memcpy(at, piece.data, piece.length);
      }
      at += piece.length;
    }
    if (within + total > length_) {
      length_ = static_cast<size_t>(within + total);
      if (End() > fileEnd_) {
        fileEnd_ = End();
      }
    }
    position_ = offset + total;
    return true;
  }

  /// True when PutPieces would take a data chunk of count bytes at offset
  /// now (its header, data and pad byte): it would land in the pending run,
  /// and nothing would reach the sink.
  bool WouldTakeChunk(uint64_t offset, uint64_t count) const {
    const uint64_t within = offset - start_; // huge when before the run
    const uint64_t total = format::ChunkSpan(count);
    if (length_ == 0 || within > length_ + 1 || count >= straightFrom_ ||
        within + total > room_) {
      return false;
    }
    return within + total <= length_ ||
           (Now() - runBorn_ < kMaxHoldNanoseconds &&
            (within <= length_ || End() == fileEnd_));
  }

  /// Writes count bytes at offset straight to the sink, ahead of the
  /// pending run, which stays pending, when they lie inside the file and
  /// apart from the run; the position does not move. Returns false, having
  /// done nothing, when they do not (the caller then makes a Write), else
  /// true, with *ok telling whether all of them were written.
  bool WriteApart(uint64_t offset, const void *data, size_t count, bool *ok) {
    if (failed_ || count == 0 || offset > fileEnd_ ||
        count > fileEnd_ - offset ||
        (length_ != 0 && offset + count > start_ && offset < End())) {
      return false;
    }
    *ok = sink_.Write(offset, data, count);
    return true;
  }

  /// Moves the position to base + distance, base being 0 or the position.
  /// Fails, leaving the position, when the target is negative or past
  /// kMaxPosition.
  bool Seek(int64_t distance, bool fromCurrent) {
    const uint64_t base = fromCurrent ? position_ : 0;
    if (distance >= 0) {
      const auto forward = static_cast<uint64_t>(distance);
      if (forward > kMaxPosition - base) {
        return false;
      }
      position_ = base + forward;
      return true;
    }
    // The magnitude of a negative int64_t, INT64_MIN included.
    const uint64_t back = uint64_t{0} - static_cast<uint64_t>(distance);
    if (back > base) {
      return false;
    }
    // Only the position moves; pending bytes wait for the next write that
    // does not join them, or for Flush.
    position_ = base - back;
    return true;
  }

  uint64_t Position() const { return position_; }

  /// True when a write of count bytes at the position would land in the
  /// pending run as it stands.
  bool Fits(uint32_t count) const {
    const uint64_t within = position_ - start_;
    return within <= length_ && within + count <= room_;
  }

  /// Sends the pending bytes to the sink. False when they, or bytes pending
  /// earlier, could not be written.
  bool Flush();

  size_t Capacity() const { return capacity_; }
  size_t StraightFrom() const { return straightFrom_; }
  /// Bytes waiting for the sink.
  size_t Pending() const { return length_; }
  /// True once pending bytes have been lost.
  bool Failed() const { return failed_; }

private:
  // Inline: a write of some bytes inside the run or at its end that fits
  // (a write of none, which may pass no data at all, takes the general
  // path). A failed buffer has no run, so it needs no check here.
  bool WriteFast(const void *data, uint32_t count, uint32_t *transferred,
                 bool readClock) {
    const uint64_t within = position_ - start_; // huge when before the run
    if (within <= length_ && length_ != 0 && count != 0 &&
        count < straightFrom_ && within + count <= room_) {
      if (within + count > length_) {
        if (readClock && Now() - runBorn_ >= kMaxHoldNanoseconds) {
          return WriteSlow(data, count, transferred);
        }
        length_ = static_cast<size_t>(within + count);
        if (End() > fileEnd_) {
          fileEnd_ = End();
        }
      }
      if (count == 8) { // chunk headers: a copy the compiler inlines
        std::memcpy(run_ + within, data, 8);
      } else {
        std::memcpy(run_ + within, data, count);
      }
      position_ += count;
      *transferred = count;
      return true;
    }
    return WriteSlow(data, count, transferred);
  }

  struct FreeAligned {
    void operator()(uint8_t *block) const;
  };

  uint64_t End() const { return start_ + length_; }
  uint64_t Now() const {
    return systemClock_ ? host::MonotonicNanoseconds() : clock_.Nanoseconds();
  }
  bool WriteSlow(const void *data, uint32_t count, uint32_t *transferred);
  bool WriteBuffered(const uint8_t *bytes, uint32_t count,
                     uint32_t *transferred);
  bool WriteStraight(const uint8_t *bytes, uint32_t count,
                     uint32_t *transferred);
  /// A write at the run's end that does not fit: its first part fills the
  /// run, which is sent, the rest starts the next run.
  bool WriteAcross(const uint8_t *bytes, uint32_t count, uint64_t now,
                   uint32_t *transferred);
  /// Sends the run and extra (which continues it). The run's last ownInRun
  /// bytes and extra belong to the write in progress; *sent receives how many
  /// of those were written. A shortfall in the run's other bytes is a loss.
  bool SendRun(size_t ownInRun, const uint8_t *extra, size_t extraCount,
               uint64_t *sent);
  /// Starts an empty run at the position with room for need bytes, at the
  /// position's page offset in memory where that leaves the room.
  void StartRun(uint64_t now, size_t need);

  platform::File &sink_;
  const WriteClock &clock_;
  bool systemClock_; ///< the clock is the system's: read it without a call
  std::unique_ptr<uint8_t[], FreeAligned> storage_;
  size_t capacity_;
  size_t straightFrom_;
  bool aligns_; ///< runs keep their block offset; large writes align
  uint64_t straightAlignment_; ///< the boundaries of large writes
  uint8_t *run_;               ///< where the run's first byte lies in memory
  size_t room_ = 0;            ///< bytes the run can hold
  uint64_t start_ = 0;         ///< file offset of the first pending byte
  size_t length_ = 0;          ///< pending bytes
  uint64_t position_ = 0;
  uint64_t fileEnd_ = 0; ///< the file's size once the run is written
  uint64_t runBorn_ = 0; ///< clock reading when the run's first byte came
  bool failed_ = false;
};

} // namespace sandrel::output
