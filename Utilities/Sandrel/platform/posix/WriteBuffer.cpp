#include "WriteBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <time.h>

namespace sandrel::host::posix {
namespace {

class SystemCoarseClock final : public WriteClock {
public:
  uint64_t Nanoseconds() const override {
#if defined(CLOCK_MONOTONIC_COARSE)
    constexpr clockid_t kClock = CLOCK_MONOTONIC_COARSE;
#else
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    timespec now{};
    clock_gettime(kClock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<uint64_t>(now.tv_nsec);
  }
};

} // namespace

const WriteClock &CoarseMonotonicClock() {
  static const SystemCoarseClock clock;
  return clock;
}

WriteBuffer::WriteBuffer(WriteSink &sink, size_t capacity, size_t straightFrom,
                         const WriteClock &clock)
    : sink_(sink), clock_(clock),
      storage_(new (std::nothrow) uint8_t[capacity]),
      capacity_(storage_ ? capacity : 0),
      straightFrom_(std::min(capacity_, straightFrom)) {}

bool WriteBuffer::Flush() {
  if (failed_) {
    return false;
  }
  if (length_ == 0) {
    return true;
  }
  const WritePiece run{storage_.get(), length_};
  uint64_t written = 0;
  const bool ok =
      sink_.WriteAt(start_, {&run, 1}, &written) && written == length_;
  // Sent or lost, the run is no longer pending.
  length_ = 0;
  failed_ = !ok;
  return ok;
}

bool WriteBuffer::Write(const void *data, uint32_t count,
                        uint32_t *transferred) {
  *transferred = 0;
  if (failed_) {
    return false;
  }
  if (count == 0) {
    return true;
  }
  if (position_ > kMaxPosition - count) {
    return false;
  }
  const auto *bytes = static_cast<const uint8_t *>(data);
  if (count >= straightFrom_) {
    return WriteStraight(bytes, count, transferred);
  }
  // The run stays one piece: the write must start inside it, at its end,
  // or a little past the end of a run that ends the file (bytes there were
  // never written and read as zero), and must not take it past the
  // capacity.
  const bool inRun = position_ >= start_ && position_ <= End();
  const bool behindFileEnd = End() == fileEnd_ && position_ > End() &&
                             position_ - End() <= kMaxZeroFill;
  bool joins = length_ != 0 && (inRun || behindFileEnd) &&
               position_ - start_ + count <= capacity_;
  // A write that only rewrites pending bytes (a header patch) adds nothing
  // that could wait; any other write reads the clock, and a run that has
  // waited long enough leaves before it.
  const bool rewritesOnly = joins && inRun && position_ + count <= End();
  uint64_t now = 0;
  if (!rewritesOnly) {
    now = clock_.Nanoseconds();
    if (joins && now - runBorn_ >= kMaxHoldNanoseconds) {
      joins = false;
    }
  }
  if (!joins) {
    if (!Flush()) {
      return false;
    }
    start_ = position_;
    runBorn_ = now;
  }
  const auto within = static_cast<size_t>(position_ - start_);
  if (within > length_) {
    std::memset(storage_.get() + length_, 0, within - length_);
  }
  std::memcpy(storage_.get() + within, bytes, count);
  if (within + count > length_) {
    length_ = within + count;
  }
  position_ += count;
  fileEnd_ = std::max(fileEnd_, End());
  *transferred = count;
  return true;
}

bool WriteBuffer::WriteStraight(const uint8_t *bytes, uint32_t count,
                                uint32_t *transferred) {
  // Pending bytes go first, in the same call when the write continues them;
  // a write that overlaps them must land after them.
  const bool continues = length_ != 0 && position_ == End();
  uint64_t written = 0;
  bool ok = false;
  if (continues) {
    const WritePiece pieces[] = {{storage_.get(), length_}, {bytes, count}};
    const uint64_t pending = length_;
    ok = sink_.WriteAt(start_, pieces, &written);
    length_ = 0;
    if (written < pending) {
      failed_ = true;
      return false;
    }
    written -= pending;
  } else {
    if (!Flush()) {
      return false;
    }
    const WritePiece piece{bytes, count};
    ok = sink_.WriteAt(position_, {&piece, 1}, &written);
  }
  if (written > count) {
    written = count;
  }
  *transferred = static_cast<uint32_t>(written);
  position_ += written;
  fileEnd_ = std::max(fileEnd_, position_);
  return ok && written == count;
}

bool WriteBuffer::Seek(int64_t distance, bool fromCurrent) {
  const uint64_t base = fromCurrent ? position_ : 0;
  uint64_t target = 0;
  if (distance >= 0) {
    const auto forward = static_cast<uint64_t>(distance);
    if (forward > kMaxPosition - base) {
      return false;
    }
    target = base + forward;
  } else {
    // The magnitude of a negative int64_t, INT64_MIN included.
    const uint64_t back = uint64_t{0} - static_cast<uint64_t>(distance);
    if (back > base) {
      return false;
    }
    target = base - back;
  }
  // Only the position moves; pending bytes wait for the next write that
  // does not join them, or for Flush.
  position_ = target;
  return true;
}

} // namespace sandrel::host::posix
