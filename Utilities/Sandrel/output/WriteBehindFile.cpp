#include "WriteBehindFile.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <new>
#include <system_error>

#include "../platform/Clock.h"
#include "../platform/ErrorRecord.h"

namespace sandrel::output {
namespace {

constexpr uint64_t kRecordBytes = 24;
/// How long the thread stays awake looking for more once the queue is
/// empty.
constexpr uint64_t kAwakeNanoseconds = 50'000;
/// The smallest queue: a few records and a chunk header or two.
constexpr uint64_t kSmallestQueue = 4096;
/// An empty queue whose writer has come this far into the ring starts
/// again at its start: as much as the write buffer behind it holds.
constexpr uint64_t kRewindFrom = uint64_t{1} << 20;
/// How often, at most, the writer looks whether the queue is empty.
constexpr uint64_t kTailReadNanoseconds = 1'000'000;

constexpr uint64_t RoundUp8(uint64_t count) {
  return (count + 7) & ~uint64_t{7};
}

// The queue's clock: cheap enough to read for every operation.
uint64_t QueueClock() {
  return host::MonotonicNanoseconds();
}

class StillClock final : public WriteClock {
public:
  uint64_t Nanoseconds() const override { return 0; }
};

} // namespace

const WriteClock &WriteBehindFile::BufferClock() {
  static const StillClock clock;
  return clock;
}

std::unique_ptr<WriteBehindFile>
WriteBehindFile::Start(std::unique_ptr<platform::File> &target,
                       uint64_t writeBehindBytes, uint64_t maxAgeNanoseconds) {
  const uint64_t capacity =
      std::max(writeBehindBytes, kSmallestQueue) & ~uint64_t{7};
  if (capacity > SIZE_MAX) {
    return nullptr;
  }
  std::unique_ptr<uint8_t[]> ring(new (std::nothrow)
                                      uint8_t[static_cast<size_t>(capacity)]);
  if (!ring) {
    return nullptr;
  }
  // The pages are left untouched: the writes that first reach them take
  // them, so that Open does not pay for a queue the recording may never
  // fill.
  std::unique_ptr<WriteBehindFile> queue(new (std::nothrow) WriteBehindFile(
      std::move(target), std::move(ring), capacity,
      maxAgeNanoseconds != 0 ? maxAgeNanoseconds : kDefaultMaxAgeNanoseconds));
  if (!queue) {
    // new failed before the constructor took the target.
    return nullptr;
  }
  try {
    queue->thread_ = std::thread([raw = queue.get()] { raw->Run(); });
  } catch (const std::system_error &) {
    // The target goes back to the caller, untouched.
    queue->closed_ = true;
    target = std::move(queue->owned_);
    return nullptr;
  }
  return queue;
}

WriteBehindFile::WriteBehindFile(std::unique_ptr<platform::File> target,
                                 std::unique_ptr<uint8_t[]> ring,
                                 uint64_t capacity, uint64_t maxAge)
    : owned_(std::move(target)), target_(*owned_), ring_(std::move(ring)),
      capacity_(capacity), maxAge_(std::max<uint64_t>(maxAge, 1)),
      quarterAge_(std::max<uint64_t>(maxAge / 4, 1)),
      ageCheckInterval_(maxAge / 32) {}

WriteBehindFile::~WriteBehindFile() {
  if (!closed_) {
    Close();
  }
}

bool WriteBehindFile::WriteGathered(uint64_t offset,
                                    std::span<const platform::Piece> pieces,
                                    uint64_t *written) {
  // A block larger than a quarter of the queue goes in parts, each of
  // which finds room once the thread has taken what lies before it. What
  // is queued counts as written: a failure is reported by a later call.
  const uint64_t part = capacity_ / 4;
  uint64_t done = 0;
  for (const platform::Piece &piece : pieces) {
    const auto *bytes = static_cast<const uint8_t *>(piece.data);
    uint64_t count = piece.length;
    do {
      const auto take = static_cast<uint32_t>(std::min(count, part));
      if (!Append(Kind::Write, offset + done, bytes, take)) {
        if (written != nullptr) {
          *written = done;
        }
        return false;
      }
      done += take;
      bytes += take;
      count -= take;
    } while (count != 0);
  }
  if (written != nullptr) {
    *written = done;
  }
  return true;
}

bool WriteBehindFile::Truncate(uint64_t end) {
  return Append(Kind::Truncate, end, nullptr, 0);
}

bool WriteBehindFile::AppendAndWait(Kind kind, uint64_t offset,
                                    const void *data, uint32_t count) {
  const uint64_t asked = answered_.load(std::memory_order_acquire) + 1;
  if (!Append(kind, offset, data, count)) {
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  writerSleeps_.store(true);
  writerWake_.wait(lock,
                   [&] { return answered_.load() >= asked || failed_.load(); });
  writerSleeps_.store(false);
  if (failed_.load()) {
    errors::Restore(failure_);
    return false;
  }
  return true;
}

platform::Room WriteBehindFile::Reserve(uint64_t offset, uint64_t length) {
  if (target_.ReservesAlongside()) {
    return target_.Reserve(offset, length);
  }
  if (!AppendAndWait(Kind::Reserve, offset, &length, sizeof length)) {
    return platform::Room::kRefused;
  }
  const platform::Room room = lastAnswer_.load();
  if (room == platform::Room::kRefused) {
    errors::SetSystemError(refusalError_.load());
  }
  return room;
}

bool WriteBehindFile::LeaveHole(uint64_t offset, uint64_t length) {
  return Append(Kind::Hole, offset, &length, sizeof length);
}

bool WriteBehindFile::Flush() {
  return Append(Kind::Flush, 0, nullptr, 0);
}

bool WriteBehindFile::Sync() {
  return Append(Kind::Sync, 0, nullptr, 0);
}

bool WriteBehindFile::Drain() {
  return AppendAndWait(Kind::Mark, 0, nullptr, 0);
}

bool WriteBehindFile::Read(uint64_t offset, void *out, size_t length) {
  return Drain() && target_.Read(offset, out, length);
}

bool WriteBehindFile::Size(uint64_t &size) {
  return Drain() && target_.Size(size);
}

bool WriteBehindFile::FreeSpace(uint64_t &bytes) {
  return Drain() && target_.FreeSpace(bytes);
}

bool WriteBehindFile::Identity(platform::FileIdentity &identity) {
  return Drain() && target_.Identity(identity);
}

bool WriteBehindFile::Close() {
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

bool WriteBehindFile::HasRoomFor(uint64_t count) {
  // Room for the records of a chunk's header and data, and a wrap.
  const uint64_t need = 3 * kRecordBytes + RoundUp8(count) + 8;
  const uint64_t head = head_.load(std::memory_order_relaxed);
  if (head + need - tailSeen_ <= capacity_) {
    return true;
  }
  tailSeen_ = tail_.load(std::memory_order_acquire);
  return head + need - tailSeen_ <= capacity_;
}

uint64_t WriteBehindFile::OldestUnsent() {
  // The record at the thread's position is the oldest queued (one being
  // carried out counts as queued until it is done); the writer reads it
  // there, where only the writer writes, and not before the thread is past
  // it. The time the target's held bytes were queued is published before
  // the position that took them there.
  tailSeen_ = tail_.load(std::memory_order_acquire);
  const uint64_t held = heldSince_.load(std::memory_order_acquire);
  uint64_t oldest = 0;
  if (tailSeen_ != head_.load(std::memory_order_relaxed)) {
    uint64_t at = tailSeen_;
    const uint64_t toEnd = capacity_ - at % capacity_;
    if (toEnd < kRecordBytes) {
      at += toEnd;
    }
    Record record;
    std::memcpy(&record, ring_.get() + at % capacity_, kRecordBytes);
    oldest = record.queued;
  }
  if (held != 0 && (oldest == 0 || held < oldest)) {
    oldest = held;
  }
  return oldest;
}

bool WriteBehindFile::FallenBehind() {
  // Looking costs a reading of the thread's position, a cache line the
  // thread keeps writing: a writer that queues chunk after chunk looks once
  // in a while, by the clock its last record read, and at every chunk once
  // it found the file behind. Chunks that come apart look every time.
  if (lastQueued_ < nextAgeCheck_) {
    return false;
  }
  const uint64_t now = QueueClock();
  const uint64_t oldest = OldestUnsent();
  const bool behind = oldest != 0 && now - oldest >= maxAge_;
  nextAgeCheck_ = behind ? 0 : now + ageCheckInterval_;
  return behind;
}

bool WriteBehindFile::WaitUntilCaughtUp() {
  // Checked in short sleeps rather than woken: the thread need not learn
  // that the writer waits, and the wait ends within a millisecond of the
  // file catching up.
  while (!failed_.load(std::memory_order_acquire) && FallenBehind()) {
    std::unique_lock<std::mutex> lock(mutex_);
    writerWake_.wait_for(lock, std::chrono::milliseconds(1),
                         [&] { return failed_.load(); });
  }
  if (failed_.load(std::memory_order_acquire)) {
    errors::Restore(failure_);
    return false;
  }
  return true;
}

bool WriteBehindFile::FlushWhenOld(uint64_t &heldSince) {
  if (heldSince == 0 || QueueClock() - heldSince < quarterAge_) {
    return true;
  }
  const bool flushed = target_.Flush();
  if (target_.Held() == 0) {
    heldSince = 0;
  }
  return flushed;
}

uint64_t WriteBehindFile::Queued(uint64_t head, uint64_t tail) const {
  // The bytes a rewind passes over hold nothing: they are not counted while
  // the thread has not passed them (it passes them in one step).
  const bool passOverAhead =
      passOverBytes_ != 0 && tail <= passOverFrom_ && head > passOverFrom_;
  return head - tail - (passOverAhead ? passOverBytes_ : 0);
}

uint64_t WriteBehindFile::QueuedBytes() const {
  return Queued(head_.load(std::memory_order_relaxed),
                tail_.load(std::memory_order_acquire));
}

uint64_t WriteBehindFile::OldestAgeNanoseconds() const {
  if (QueuedBytes() == 0) {
    return 0;
  }
  const uint64_t queued = oldestQueued_.load(std::memory_order_relaxed);
  const uint64_t now = QueueClock();
  return now > queued ? now - queued : 0;
}

void WriteBehindFile::CopyIn(uint64_t at, const void *data, uint64_t count) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  const uint64_t index = at % capacity_;
  const uint64_t first = std::min(count, capacity_ - index);
  std::memcpy(ring_.get() + index, bytes, static_cast<size_t>(first));
  if (first < count) {
    std::memcpy(ring_.get(), bytes + first, static_cast<size_t>(count - first));
  }
}

bool WriteBehindFile::Append(Kind kind, uint64_t offset, const void *data,
                             uint32_t count) {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  uint64_t now = QueueClock();
  // A record never wraps: one that would is put at the ring's start.
  const uint64_t index = head % capacity_;
  const uint64_t toEnd = capacity_ - index;
  uint64_t skip = toEnd < kRecordBytes ? toEnd : 0;
  // An empty queue (as far as the writer last saw, looking at most once a
  // millisecond) starts again at the ring's start, on pages taken already,
  // behind a record that passes over the rest: a queue the disk keeps up
  // with stays on its first pages, and only a backlog takes more of them.
  if (index >= kRewindFrom && now - lastTailRead_ >= kTailReadNanoseconds) {
    lastTailRead_ = now;
    tailSeen_ = tail_.load(std::memory_order_acquire);
  }
  const bool rewinds = skip == 0 && head == tailSeen_ && index >= kRewindFrom &&
                       kRecordBytes + RoundUp8(count) <= index;
  if (rewinds) {
    skip = toEnd;
  }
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
    now = QueueClock();
  }
  lastQueued_ = now;
  const Record record{kind, count, offset, now};
  if (rewinds) {
    const Record passOver{Kind::Skip,
                          static_cast<uint32_t>(toEnd - kRecordBytes), 0, now};
    std::memcpy(ring_.get() + index, &passOver, kRecordBytes);
  }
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
  if (rewinds) {
    passOverFrom_ = head;
    passOverBytes_ = toEnd;
  }
  if (Queued(newHead, tailSeen_) > peakSeen_) {
    // A new peak, or a stale view of the thread's position: look again.
    tailSeen_ = tail_.load(std::memory_order_acquire);
    if (Queued(newHead, tailSeen_) > peakSeen_) {
      peakSeen_ = Queued(newHead, tailSeen_);
      peak_.store(peakSeen_, std::memory_order_relaxed);
    }
  }
  if (threadSleeps_.load()) {
    WakeThread();
  }
  return true;
}

void WriteBehindFile::WakeThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  threadWake_.notify_one();
}

void WriteBehindFile::WakeWriter() {
  std::lock_guard<std::mutex> lock(mutex_);
  writerWake_.notify_all();
}

uint64_t WriteBehindFile::Payload64(uint64_t index) const {
  uint64_t value = 0;
  auto *bytes = reinterpret_cast<uint8_t *>(&value);
  const uint64_t first = std::min<uint64_t>(8, capacity_ - index);
  std::memcpy(bytes, ring_.get() + index, static_cast<size_t>(first));
  std::memcpy(bytes + first, ring_.get(), static_cast<size_t>(8 - first));
  return value;
}

bool WriteBehindFile::CarryOut(const Record &record, uint64_t payloadAt) {
  const uint64_t index = payloadAt % capacity_;
  switch (record.kind) {
  case Kind::Write: {
    // Bytes that wrap around the ring's end go as two pieces of one write.
    const uint64_t first = std::min<uint64_t>(record.count, capacity_ - index);
    const platform::Piece pieces[] = {
        {ring_.get() + index, static_cast<size_t>(first)},
        {ring_.get(), static_cast<size_t>(record.count - first)}};
    return target_.WriteGathered(record.offset,
                                 {pieces, first == record.count ? 1u : 2u});
  }
  case Kind::Truncate:
    return target_.Truncate(record.offset);
  case Kind::Reserve: {
    // A refused reservation fails the writer's call, not the file.
    errors::ClearSystemError();
    const platform::Room room =
        target_.Reserve(record.offset, Payload64(index));
    refusalError_.store(errors::SystemError());
    lastAnswer_.store(room);
    return true;
  }
  case Kind::Hole:
    return target_.LeaveHole(record.offset, Payload64(index));
  case Kind::Flush:
    return target_.Flush();
  case Kind::Sync:
    return target_.Sync();
  case Kind::Mark:
  case Kind::Skip:
    return true;
  }
  return false;
}

void WriteBehindFile::Fail() {
  if (errors::Current().operation == SANDREL_OP_NONE) {
    errors::Record(SANDREL_OP_WRITE, errors::SystemError(),
                   "the file layer refused", "cannot write to the file");
  }
  failure_ = errors::Current();
  failed_.store(true, std::memory_order_release);
  WakeWriter();
}

void WriteBehindFile::Run() {
  uint64_t tail = tail_.load(std::memory_order_relaxed);
  uint64_t headSeen = tail;
  // When the oldest byte the target holds was queued (0: it holds none).
  uint64_t heldSince = 0;
  auto flushWhenOld = [&] {
    if (!failed_.load(std::memory_order_relaxed) && !FlushWhenOld(heldSince)) {
      Fail();
    }
    if (failed_.load(std::memory_order_relaxed)) {
      heldSince = 0;
    }
    heldSince_.store(heldSince, std::memory_order_release);
  };
  for (;;) {
    if (tail == headSeen) {
      headSeen = head_.load();
    }
    if (tail == headSeen) {
      // Everything queued was carried out: what the target still holds goes
      // on once it is old enough (while records keep coming, they are
      // taken first, so that one flush carries them all).
      flushWhenOld();
    }
    if (tail == headSeen && !closing_.load()) {
      // A writer that writes chunk after chunk finds the thread awake: it
      // looks again for a little while before it sleeps, so that such a
      // writer seldom pays for waking it.
      // The span is far below the coarse clock's tick, so it is measured on
      // the fine clock: on the coarse one the thread would spin until the
      // next tick, milliseconds for every wake.
      const uint64_t until =
          host::FineMonotonicNanoseconds() + kAwakeNanoseconds;
      for (int spin = 1; tail == headSeen; ++spin) {
        if (spin % 64 == 0 && host::FineMonotonicNanoseconds() >= until) {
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
      if (heldSince != 0) {
        // The target holds bytes: they go on when they are old enough,
        // whether or not more come.
        const uint64_t now = QueueClock();
        if (now - heldSince >= quarterAge_) {
          flushWhenOld();
          continue;
        }
        // The wait is timed on the fine clock, the age on the coarse one,
        // which may lag by a tick: waiting that much longer (at most a
        // quarter of the age bound again, so the flush still comes within
        // half of it) keeps the thread from waking again and again before
        // the coarse clock has moved.
        std::unique_lock<std::mutex> lock(mutex_);
        threadSleeps_.store(true);
        threadWake_.wait_for(
            lock,
            std::chrono::nanoseconds(
                heldSince + quarterAge_ - now +
                std::min(host::kCoarseClockTickNanoseconds, quarterAge_)),
            [&] { return head_.load() != tail || closing_.load(); });
        threadSleeps_.store(false);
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
      } else if (target_.Held() == 0) {
        heldSince = 0;
      } else if (heldSince == 0) {
        heldSince = record.queued;
      }
      heldSince_.store(heldSince, std::memory_order_release);
    }
    if (record.kind == Kind::Reserve || record.kind == Kind::Mark) {
      answered_.fetch_add(1);
    }
    tail = at + kRecordBytes + RoundUp8(record.count);
    tail_.store(tail);
    if (writerSleeps_.load() &&
        (record.kind == Kind::Reserve || record.kind == Kind::Mark ||
         tail == headSeen || capacity_ - (headSeen - tail) >= capacity_ / 4)) {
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
