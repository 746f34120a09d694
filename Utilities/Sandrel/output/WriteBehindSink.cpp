#include "WriteBehindSink.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <new>
#include <system_error>
#include <time.h>

#include "../platform/ErrorRecord.h"

namespace sandrel::output {
namespace {

constexpr uint64_t kRecordBytes = 24;
/// How long the thread stays awake looking for more once the queue is
/// empty.
constexpr uint64_t kAwakeNanoseconds = 50'000;
/// The smallest queue: a few records and a chunk header or two.
constexpr uint64_t kSmallestQueue = 4096;

constexpr uint64_t RoundUp8(uint64_t count) {
  return (count + 7) & ~uint64_t{7};
}

// The queue's clock: cheap enough to read for every operation (the coarse
// clock of the kernel, a few milliseconds fine, where there is one).
uint64_t QueueClock() {
#if defined(CLOCK_MONOTONIC_COARSE)
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<uint64_t>(now.tv_nsec);
#else
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
#endif
}

} // namespace

std::unique_ptr<WriteBehindSink>
WriteBehindSink::Start(Sink &target, const Settings &settings) {
  const uint64_t capacity =
      std::max(settings.queueBytes, kSmallestQueue) & ~uint64_t{7};
  if (capacity > SIZE_MAX) {
    return nullptr;
  }
  std::unique_ptr<uint8_t[]> ring(new (std::nothrow)
                                      uint8_t[static_cast<size_t>(capacity)]);
  if (!ring) {
    return nullptr;
  }
  // The pages are taken now, at Open, rather than one by one by the writes
  // that first reach them, each of which would pay for its page faults.
  std::memset(ring.get(), 0, static_cast<size_t>(capacity));
  std::unique_ptr<WriteBehindSink> sink(new (std::nothrow) WriteBehindSink(
      target, settings, std::move(ring), capacity));
  if (!sink) {
    return nullptr;
  }
  try {
    sink->thread_ = std::thread([raw = sink.get()] { raw->Run(); });
  } catch (const std::system_error &) {
    sink->closed_ = true; // the target stays the caller's to close
    return nullptr;
  }
  return sink;
}

WriteBehindSink::WriteBehindSink(Sink &target, const Settings &settings,
                                 std::unique_ptr<uint8_t[]> ring,
                                 uint64_t capacity)
    : target_(target), settings_(settings), ring_(std::move(ring)),
      capacity_(capacity) {}

WriteBehindSink::~WriteBehindSink() {
  if (!closed_) {
    Close();
  }
}

bool WriteBehindSink::Write(uint64_t offset, const void *data, uint32_t count) {
  // A block larger than a quarter of the queue goes in pieces, each of
  // which finds room once the thread has taken what lies before it.
  const uint64_t piece = capacity_ / 4;
  const auto *bytes = static_cast<const uint8_t *>(data);
  do {
    const auto take = static_cast<uint32_t>(std::min<uint64_t>(count, piece));
    if (!Append(Kind::Write, offset, bytes, take)) {
      return false;
    }
    offset += take;
    bytes += take;
    count -= take;
  } while (count != 0);
  return true;
}

bool WriteBehindSink::Patch(uint64_t offset, const uint8_t (&header)[8]) {
  return Append(Kind::Patch, offset, header, 8);
}

bool WriteBehindSink::Truncate(uint64_t end) {
  return Append(Kind::Truncate, end, nullptr, 0);
}

host::Room WriteBehindSink::Reserve(uint64_t end) {
  if (target_.ReservesAlongside()) {
    return target_.Reserve(end);
  }
  const uint64_t asked = answered_.load(std::memory_order_acquire) + 1;
  if (!Append(Kind::Reserve, end, nullptr, 0)) {
    return host::Room::kRefused;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  writerSleeps_.store(true);
  writerWake_.wait(lock,
                   [&] { return answered_.load() >= asked || failed_.load(); });
  writerSleeps_.store(false);
  if (failed_.load()) {
    errors::Restore(failure_);
    return host::Room::kRefused;
  }
  const host::Room room = lastAnswer_.load();
  if (room == host::Room::kRefused) {
    errors::SetSystemError(refusalError_.load());
  }
  return room;
}

bool WriteBehindSink::HandOver() {
  return Append(Kind::HandOver, 0, nullptr, 0);
}

bool WriteBehindSink::Sync() {
  return Append(Kind::Sync, 0, nullptr, 0);
}

bool WriteBehindSink::Close() {
  if (closed_) {
    return false;
  }
  closed_ = true;
  closing_.store(true);
  WakeThread();
  thread_.join();
  if (!closeResult_) {
    errors::Restore(failure_);
  }
  return closeResult_;
}

bool WriteBehindSink::HasRoomFor(uint64_t count) {
  // Room for the records of a chunk's header and data, and a wrap.
  const uint64_t need = 3 * kRecordBytes + RoundUp8(count) + 8;
  const uint64_t head = head_.load(std::memory_order_relaxed);
  if (head + need - tailSeen_ <= capacity_) {
    return true;
  }
  tailSeen_ = tail_.load(std::memory_order_acquire);
  return head + need - tailSeen_ <= capacity_;
}

uint64_t WriteBehindSink::QueuedBytes() const {
  return head_.load(std::memory_order_relaxed) -
         tail_.load(std::memory_order_acquire);
}

uint64_t WriteBehindSink::OldestAgeNanoseconds() const {
  if (QueuedBytes() == 0) {
    return 0;
  }
  const uint64_t queued = oldestQueued_.load(std::memory_order_relaxed);
  const uint64_t now = QueueClock();
  return now > queued ? now - queued : 0;
}

void WriteBehindSink::CopyIn(uint64_t at, const void *data, uint64_t count) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  const uint64_t index = at % capacity_;
  const uint64_t first = std::min(count, capacity_ - index);
  std::memcpy(ring_.get() + index, bytes, static_cast<size_t>(first));
  if (first < count) {
    std::memcpy(ring_.get(), bytes + first, static_cast<size_t>(count - first));
  }
}

bool WriteBehindSink::Append(Kind kind, uint64_t offset, const void *data,
                             uint32_t count) {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  // A record never wraps: one that would is put at the ring's start.
  const uint64_t toEnd = capacity_ - head % capacity_;
  const uint64_t skip = toEnd < kRecordBytes ? toEnd : 0;
  const uint64_t need = skip + kRecordBytes + RoundUp8(count);
  auto hasRoom = [&] {
    tailSeen_ = tail_.load();
    return head + need - tailSeen_ <= capacity_;
  };
  if (failed_.load(std::memory_order_acquire)) {
    errors::Restore(failure_);
    return false;
  }
  if (head + need - tailSeen_ > capacity_ && !hasRoom()) {
    // The thread wakes a waiting writer once a quarter of the queue is
    // free (or all of it), not for every record it takes.
    std::unique_lock<std::mutex> lock(mutex_);
    writerSleeps_.store(true);
    writerWake_.wait(lock, [&] { return failed_.load() || hasRoom(); });
    writerSleeps_.store(false);
    if (failed_.load()) {
      errors::Restore(failure_);
      return false;
    }
  }
  const uint64_t now = QueueClock();
  const Record record{kind, count, offset, now};
  const uint64_t at = head + skip;
  std::memcpy(ring_.get() + at % capacity_, &record, kRecordBytes);
  if (count != 0) {
    CopyIn(at + kRecordBytes, data, count);
  }
  if (head == tailSeen_) {
    // The queue was empty: this record is the oldest.
    oldestQueued_.store(now, std::memory_order_relaxed);
  }
  const uint64_t newHead = head + need;
  head_.store(newHead);
  // Counted against the thread's position, read when the writer's view of
  // it (never ahead of it) shows more than the peak so far.
  if (newHead - tailSeen_ > peakSeen_) {
    // A new peak, or a stale view of the thread's position: look again.
    tailSeen_ = tail_.load(std::memory_order_acquire);
    if (newHead - tailSeen_ > peakSeen_) {
      peakSeen_ = newHead - tailSeen_;
      peak_.store(peakSeen_, std::memory_order_relaxed);
    }
  }
  if (threadSleeps_.load()) {
    WakeThread();
  }
  return true;
}

void WriteBehindSink::WakeThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  threadWake_.notify_one();
}

void WriteBehindSink::WakeWriter() {
  std::lock_guard<std::mutex> lock(mutex_);
  writerWake_.notify_all();
}

bool WriteBehindSink::CarryOut(const Record &record, uint64_t payloadAt) {
  const uint64_t index = payloadAt % capacity_;
  switch (record.kind) {
  case Kind::Write: {
    const uint64_t first = std::min<uint64_t>(record.count, capacity_ - index);
    if (!target_.Write(record.offset, ring_.get() + index,
                       static_cast<uint32_t>(first))) {
      return false;
    }
    return first == record.count ||
           target_.Write(record.offset + first, ring_.get(),
                         static_cast<uint32_t>(record.count - first));
  }
  case Kind::Patch: {
    uint8_t header[8];
    const uint64_t first = std::min<uint64_t>(8, capacity_ - index);
    std::memcpy(header, ring_.get() + index, static_cast<size_t>(first));
    std::memcpy(header + first, ring_.get(), static_cast<size_t>(8 - first));
    return target_.Patch(record.offset, header);
  }
  case Kind::Truncate:
    return target_.Truncate(record.offset);
  case Kind::Reserve: {
    // A refused reservation fails the writer's call, not the file.
    errors::ClearSystemError();
    const host::Room room = target_.Reserve(record.offset);
    refusalError_.store(errors::SystemError());
    lastAnswer_.store(room);
    return true;
  }
  case Kind::HandOver:
    return target_.HandOver();
  case Kind::Sync:
    return target_.Sync();
  }
  return false;
}

void WriteBehindSink::Fail() {
  if (errors::Current().operation == SANDREL_OP_NONE) {
    errors::Record(SANDREL_OP_WRITE, errors::SystemError(),
                   "the file layer refused", "cannot write to the file");
  }
  failure_ = errors::Current();
  failed_.store(true, std::memory_order_release);
  WakeWriter();
}

void WriteBehindSink::Run() {
  uint64_t tail = tail_.load(std::memory_order_relaxed);
  uint64_t headSeen = tail;
  for (;;) {
    if (tail == headSeen) {
      headSeen = head_.load();
    }
    if (tail == headSeen && !closing_.load()) {
      // A writer that writes chunk after chunk finds the thread awake: it
      // looks again for a little while before it sleeps, so that such a
      // writer seldom pays for waking it.
      const uint64_t until = QueueClock() + kAwakeNanoseconds;
      for (int spin = 1; tail == headSeen; ++spin) {
        if (spin % 64 == 0 && QueueClock() >= until) {
          break;
        }
        headSeen = head_.load(std::memory_order_acquire);
      }
    }
    if (tail == headSeen) {
      if (closing_.load()) {
        // Close comes after the writer's last records: what the queue holds
        // is read again once the close is seen, and carried out first.
        headSeen = head_.load();
        if (tail == headSeen) {
          break;
        }
        continue;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      threadSleeps_.store(true);
      threadWake_.wait(lock,
                       [&] { return head_.load() != tail || closing_.load(); });
      threadSleeps_.store(false);
      continue;
    }
    uint64_t at = tail;
    const uint64_t toEnd = capacity_ - at % capacity_;
    if (toEnd < kRecordBytes) {
      at += toEnd;
    }
    Record record;
    std::memcpy(&record, ring_.get() + at % capacity_, kRecordBytes);
    oldestQueued_.store(record.queued, std::memory_order_relaxed);
    bool ok = false;
    if (!failed_.load(std::memory_order_relaxed)) {
      ok = CarryOut(record, at + kRecordBytes);
      if (!ok) {
        Fail();
      }
    }
    if (record.kind == Kind::Reserve) {
      answered_.fetch_add(1);
    }
    tail = at + kRecordBytes + RoundUp8(record.count);
    tail_.store(tail);
    if (writerSleeps_.load() &&
        (record.kind == Kind::Reserve || tail == headSeen ||
         capacity_ - (headSeen - tail) >= capacity_ / 4)) {
      WakeWriter();
    }
  }
  const bool closed = target_.Close();
  closeResult_ = closed && !failed_.load();
  if (!closed && !failed_.load()) {
    Fail();
  }
}

} // namespace sandrel::output
