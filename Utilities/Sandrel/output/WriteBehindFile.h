// The write-behind queue in front of a file: the writer's operations are
// copied into a queue of bounded size and carried out, in order, by a
// thread of the queue's own on the file behind it (a write buffer in front
// of the platform's file, say), so the writer's calls return without
// waiting for the file.
//
// The queue is one ring of bytes: each operation is a small record and,
// for a write, its bytes. The writer's thread only appends and the queue's
// thread only takes, so neither locks the other out: each side publishes
// how far it has come, and a side that finds nothing to do (the thread an
// empty queue, the writer a full one) sleeps until the other wakes it.
//
// The age of what waits is bounded: every byte the writer queued is handed
// to the operating system (the target and what it holds behind it flushed)
// within maxAge of when it was queued, as long as the file keeps up;
// when it does not, the writer's Write waits for it (WaitUntilCaughtUp) or
// refuses the chunk (FallenBehind), so that a kill takes no more than the
// host chose.
//
// Errors: the first operation that fails on the target ends the work. Its
// details (the thread's error record) are kept for the writer, and every
// later operation is dropped but the close, which still closes the file:
// the file holds what reached it before the failure.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "../platform/File.h"
#include "SandrelErrors.h"
#include "WriteBuffer.h"

namespace sandrel::output {

class WriteBehindFile final : public platform::File {
public:
  /// A queue of at most writeBehindBytes (the option of that name) in front
  /// of target, which it owns and closes; when the queue's memory or the
  /// thread cannot be had: null, and target is handed back (untouched)
  /// through target.
  static std::unique_ptr<WriteBehindFile>
  Start(std::unique_ptr<platform::File> &target, uint64_t writeBehindBytes,
        uint64_t maxAgeNanoseconds = kDefaultMaxAgeNanoseconds);
  /// The bound on the age of what waits when the host sets none: a second.
  static constexpr uint64_t kDefaultMaxAgeNanoseconds = 1'000'000'000;
  /// The clock of a write buffer behind the queue: it stands still, so
  /// that the buffer never sends its bytes for their age, which the queue's
  /// thread does once it has taken everything queued (else, behind a slow
  /// write, each record taken would send the buffer on its own).
  static const WriteClock &BufferClock();
  /// Drains the queue and closes the target, unless Close did.
  ~WriteBehindFile() override;
  WriteBehindFile(const WriteBehindFile &) = delete;
  WriteBehindFile &operator=(const WriteBehindFile &) = delete;

  // The writer's side. Each waits for room while the queue is full.
  bool WriteGathered(uint64_t offset, std::span<const platform::Piece> pieces,
                     uint64_t *written = nullptr) override;
  bool Truncate(uint64_t end) override;
  /// The writer needs the answer before it goes on: made at once on the
  /// calling thread when the target allows (ReservesAlongside), which
  /// holds the room for bytes still queued as well; else carried out in
  /// order like the rest, and waited for.
  platform::Room Reserve(uint64_t offset, uint64_t length) override;
  bool LeaveHole(uint64_t offset, uint64_t length) override;
  bool Flush() override;
  bool Sync() override;
  // These wait until the queue is carried out, then ask the target.
  bool Read(uint64_t offset, void *out, size_t length) override;
  bool Size(uint64_t &size) override;
  bool FreeSpace(uint64_t &bytes) override;
  bool Identity(platform::FileIdentity &identity) override;
  /// Waits until the queue is drained and the file closed. False when an
  /// operation failed (now or before) or the close did.
  bool Close() override;

  /// True once an operation failed on the target.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  /// The error record of the failure (valid once Failed()).
  const SandrelError &Failure() const { return failure_; }
  /// True when a write of count bytes would find room at once (the
  /// writer's thread only).
  bool HasRoomFor(uint64_t count);
  /// True when the oldest byte not yet handed to the operating system (in
  /// the queue or held by the target) was queued the age bound ago or
  /// earlier: the file has fallen behind (the writer's thread only).
  bool FallenBehind();
  /// Waits while FallenBehind(); false when the queue failed.
  bool WaitUntilCaughtUp();
  /// Bytes the queue holds now, records included.
  uint64_t QueuedBytes() const;
  /// What the queue holds back from the operating system (the target's own
  /// buffer, which the queue's thread works on, is not counted).
  uint64_t Held() const override { return QueuedBytes(); }
  /// The most the queue has held.
  uint64_t PeakQueuedBytes() const {
    return peak_.load(std::memory_order_relaxed);
  }
  /// Nanoseconds since the oldest operation still queued was queued; 0 when
  /// the queue is empty.
  uint64_t OldestAgeNanoseconds() const;

private:
  enum class Kind : uint32_t {
    Write,
    Truncate,
    Reserve,
    Hole,
    Flush,
    Sync,
    /// Carries out nothing: the writer waits for it to learn that
    /// everything before it was carried out.
    Mark,
    /// Carries out nothing: its bytes pass over the rest of the ring, to
    /// its start.
    Skip,
  };
  struct Record {
    Kind kind;
    uint32_t count;  ///< bytes that follow the record
    uint64_t offset; ///< the file offset, or the end of a truncation
    uint64_t queued; ///< the clock when it was queued
  };

  WriteBehindFile(std::unique_ptr<platform::File> target,
                  std::unique_ptr<uint8_t[]> ring, uint64_t capacity,
                  uint64_t maxAge);
  /// Bytes queued between the positions head and tail, which the writer
  /// saw: a rewind's pass-over is not counted (the writer's thread only).
  uint64_t Queued(uint64_t head, uint64_t tail) const;
  /// The clock when the oldest byte not handed on was queued; 0: none (the
  /// writer's thread only).
  uint64_t OldestUnsent();
  /// Flushes the target once the oldest byte it holds was queued a quarter
  /// of the age bound ago (the queue's thread). False when the flush failed.
  bool FlushWhenOld(uint64_t &heldSince);
  /// Appends a record and its bytes, waiting for room. False when the
  /// queue failed.
  bool Append(Kind kind, uint64_t offset, const void *data, uint32_t count);
  /// Appends a record that answers (Reserve, Mark) and waits until it was
  /// carried out. False when the queue failed.
  bool AppendAndWait(Kind kind, uint64_t offset, const void *data,
                     uint32_t count);
  /// The 8-byte value a record carries (the length of a range).
  uint64_t Payload64(uint64_t index) const;
  /// Waits until everything queued was carried out; false on a failure.
  bool Drain();
  void Run();
  /// Carries out the record at tail on the target. False on failure.
  bool CarryOut(const Record &record, uint64_t payloadAt);
  void CopyIn(uint64_t at, const void *data, uint64_t count);
  void Fail();
  void WakeThread();
  void WakeWriter();

  std::unique_ptr<platform::File> owned_;
  platform::File &target_;
  const std::unique_ptr<uint8_t[]> ring_;
  const uint64_t capacity_;
  /// The age bound: the writer waits while the oldest byte not handed on
  /// is this old.
  const uint64_t maxAge_;
  /// A quarter of it: the target is flushed once the oldest byte it holds
  /// is this old. A chunk then waits at most that long, and for the writes
  /// of the file ahead of it (two at most, and one a run takes in two
  /// aligned parts), so that the bound holds while each write of the file
  /// takes less than a quarter of it.
  const uint64_t quarterAge_;
  /// How long a writer that keeps queueing goes between looks at the age.
  const uint64_t ageCheckInterval_;

  // Positions in the ring, counted from the start and never wrapped: the
  // ring index is the position modulo capacity_. Each side writes its own
  // cache line and keeps the last value it read of the other's, so that a
  // write to the queue reads the thread's position only when the queue
  // looks full, and the thread the writer's only when it looks empty.
  alignas(64) std::atomic<uint64_t> head_{0}; ///< end of what the writer put
  uint64_t tailSeen_ = 0;                     ///< the writer's view of tail_
  std::atomic<bool> writerSleeps_{false};
  uint64_t peakSeen_ = 0;
  uint64_t lastQueued_ = 0;   ///< the clock of the writer's last record
  uint64_t lastTailRead_ = 0; ///< when Append last read tail_ to rewind
  uint64_t passOverFrom_ = 0;  ///< where the last rewind's pass-over starts
  uint64_t passOverBytes_ = 0; ///< the bytes it passes over
  uint64_t nextAgeCheck_ = 0; ///< FallenBehind looks again from then on
  alignas(64) std::atomic<uint64_t> tail_{0}; ///< end of what was carried out
  std::atomic<bool> threadSleeps_{false};
  alignas(64) std::atomic<uint64_t> oldestQueued_{0}; ///< clock at tail
  std::atomic<uint64_t> peak_{0};
  /// The clock when the oldest byte the target holds was queued; 0: none.
  std::atomic<uint64_t> heldSince_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> answered_{0}; ///< reservations, marks carried out
  std::atomic<platform::Room> lastAnswer_{platform::Room::kReserved};
  std::atomic<int32_t> refusalError_{0}; ///< the system's error of it
  SandrelError failure_{};
  bool closeResult_ = false;
  bool closed_ = false;

  std::mutex mutex_;
  std::condition_variable threadWake_;
  std::condition_variable writerWake_;
  std::thread thread_;
};

} // namespace sandrel::output
