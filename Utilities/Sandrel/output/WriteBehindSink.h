// The write-behind sink: the writer's operations are copied into a queue of
// bounded size and carried out, in order, by a thread of the sink's own on
// the synchronous sink behind it, so the writer's calls return without
// waiting for the file.
//
// The queue is one ring of bytes: each operation is a small record and,
// for a write, its bytes. The writer's thread only appends and the sink's
// thread only takes, so neither locks the other out: each side publishes
// how far it has come, and a side that finds nothing to do (the thread an
// empty queue, the writer a full one) sleeps until the other wakes it.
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

#include "SandrelErrors.h"
#include "Sink.h"

namespace sandrel::output {

class WriteBehindSink final : public Sink {
public:
  struct Settings {
    uint64_t queueBytes = 0; ///< the most the queue may hold
  };

  /// A sink in front of target, which it closes; null when the queue's
  /// memory or the thread cannot be had (target untouched then).
  static std::unique_ptr<WriteBehindSink> Start(Sink &target,
                                                const Settings &settings);
  /// Drains the queue and closes the target, unless Close did.
  ~WriteBehindSink() override;
  WriteBehindSink(const WriteBehindSink &) = delete;
  WriteBehindSink &operator=(const WriteBehindSink &) = delete;

  // The writer's side. Each waits for room while the queue is full.
  bool Write(uint64_t offset, const void *data, uint32_t count) override;
  bool Patch(uint64_t offset, const uint8_t (&header)[8]) override;
  bool Truncate(uint64_t end) override;
  /// The writer needs the answer before it goes on: made at once on the
  /// calling thread when the target allows (ReservesAlongside), which
  /// holds the room for bytes still queued as well; else carried out in
  /// order like the rest, and waited for.
  host::Room Reserve(uint64_t end) override;
  /// Passed on when the target reserves alongside; else ignored (the
  /// queued reservations then hold the span too).
  void SkipRoom(uint64_t from, uint64_t to) override {
    if (target_.ReservesAlongside()) {
      target_.SkipRoom(from, to);
    }
  }
  bool HandOver() override;
  bool Sync() override;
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
    Patch,
    Truncate,
    Reserve,
    HandOver,
    Sync
  };
  struct Record {
    Kind kind;
    uint32_t count;  ///< bytes that follow the record
    uint64_t offset; ///< the file offset, or the end of a truncation
    uint64_t queued; ///< the clock when it was queued
  };

  WriteBehindSink(Sink &target, const Settings &settings,
                  std::unique_ptr<uint8_t[]> ring, uint64_t capacity);
  /// Appends a record and its bytes, waiting for room. False when the
  /// sink failed.
  bool Append(Kind kind, uint64_t offset, const void *data, uint32_t count);
  void Run();
  /// Carries out the record at tail on the target. False on failure.
  bool CarryOut(const Record &record, uint64_t payloadAt);
  void CopyIn(uint64_t at, const void *data, uint64_t count);
  void Fail();
  void WakeThread();
  void WakeWriter();

  Sink &target_;
  const Settings settings_;
  const std::unique_ptr<uint8_t[]> ring_;
  const uint64_t capacity_;

  // Positions in the ring, counted from the start and never wrapped: the
  // ring index is the position modulo capacity_. Each side writes its own
  // cache line and keeps the last value it read of the other's, so that a
  // write to the queue reads the thread's position only when the queue
  // looks full, and the thread the writer's only when it looks empty.
  alignas(64) std::atomic<uint64_t> head_{0}; ///< end of what the writer put
  uint64_t tailSeen_ = 0;                     ///< the writer's view of tail_
  std::atomic<bool> writerSleeps_{false};
  uint64_t peakSeen_ = 0;
  alignas(64) std::atomic<uint64_t> tail_{0}; ///< end of what was carried out
  std::atomic<bool> threadSleeps_{false};
  alignas(64) std::atomic<uint64_t> oldestQueued_{0}; ///< clock at tail
  std::atomic<uint64_t> peak_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> answered_{0}; ///< reservations carried out
  std::atomic<host::Room> lastAnswer_{host::Room::kReserved};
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
