#include "WriteBuffer.h"

#include <algorithm>
#include <new>

namespace sandrel::output {
namespace {

class SystemCoarseClock final : public WriteClock {
public:
  uint64_t Nanoseconds() const override { return host::MonotonicNanoseconds(); }
};

constexpr std::align_val_t kPageAlignment{WriteBuffer::kPage};

uint8_t *AllocatePages(size_t bytes) {
  return static_cast<uint8_t *>(
      ::operator new[](bytes, kPageAlignment, std::nothrow));
}

} // namespace

const WriteClock &CoarseMonotonicClock() {
  static const SystemCoarseClock clock;
  return clock;
}

void WriteBuffer::FreeAligned::operator()(uint8_t *block) const {
  ::operator delete[](block, kPageAlignment);
}

WriteBuffer::WriteBuffer(platform::File &sink, size_t capacity,
                         size_t straightFrom, const WriteClock &clock)
    : sink_(sink), clock_(clock),
      systemClock_(&clock == &CoarseMonotonicClock()),
      storage_(AllocatePages(capacity)), capacity_(storage_ ? capacity : 0),
      straightFrom_(std::min(capacity_, straightFrom)),
      aligns_(capacity_ >= 2 * kPage),
      straightAlignment_(
          capacity_ >= 2 * kStraightAlignment ? kStraightAlignment : kPage),
      run_(storage_.get()) {}

bool WriteBuffer::Flush() {
  if (failed_) {
    return false;
  }
  if (length_ == 0) {
    return true;
  }
  uint64_t sent = 0;
  return SendRun(0, nullptr, 0, &sent);
}

bool WriteBuffer::SendRun(size_t ownInRun, const uint8_t *extra,
                          size_t extraCount, uint64_t *sent) {
  const platform::Piece pieces[] = {{run_, length_}, {extra, extraCount}};
  const size_t pieceCount = extraCount != 0 ? 2 : 1;
  uint64_t written = 0;
  const bool ok = sink_.WriteGathered(start_, {pieces, pieceCount}, &written);
  const uint64_t total = length_ + extraCount;
  const uint64_t earlier = length_ - ownInRun;
  // Sent or lost, the run is no longer pending.
  length_ = 0;
  *sent = 0;
  const bool all = ok && written == total;
  if (written < earlier || (!all && ownInRun + extraCount == 0)) {
    failed_ = true;
    return false;
  }
  *sent = std::min(written - earlier, total - earlier);
  return all;
}

void WriteBuffer::StartRun(uint64_t now, size_t need) {
  start_ = position_;
  // Where the file's buffer-sized blocks begin, the run begins in memory:
  // a run that fills up then ends on such a boundary, and the runs after
  // it cover whole blocks. Failing room for that, the run keeps at least
  // its offset within a page.
  size_t lead = 0;
  if (aligns_) {
    lead = static_cast<size_t>(start_ % capacity_);
    if (need > capacity_ - lead) {
      lead = static_cast<size_t>(start_ % kPage);
    }
    if (need > capacity_ - lead) {
      lead = 0;
    }
  }
  run_ = storage_.get() + lead;
  room_ = static_cast<size_t>(
      std::min<uint64_t>(capacity_ - lead, kMaxPosition - start_));
  runBorn_ = now;
}

bool WriteBuffer::WriteSlow(const void *data, uint32_t count,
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
  return count >= straightFrom_ ? WriteStraight(bytes, count, transferred)
                                : WriteBuffered(bytes, count, transferred);
}

bool WriteBuffer::WriteBuffered(const uint8_t *bytes, uint32_t count,
                                uint32_t *transferred) {
  *transferred = 0;
  if (failed_) {
    return false;
  }
  // The run stays one piece: the write must start inside it, at its end,
  // or a little past the end of a run that ends the file (bytes there were
  // never written and read as zero), and must not take it past the room.
  const bool inRun = position_ >= start_ && position_ <= End();
  const bool behindFileEnd = End() == fileEnd_ && position_ > End() &&
                             position_ - End() <= kMaxZeroFill;
  bool joins = length_ != 0 && (inRun || behindFileEnd) &&
               position_ - start_ + count <= room_;
  // A write that only rewrites pending bytes (a header patch) adds nothing
  // that could wait; any other write reads the clock, and a run that has
  // waited long enough leaves before it.
  const bool rewritesOnly = joins && inRun && position_ + count <= End();
  uint64_t now = 0;
  if (!rewritesOnly) {
    now = Now();
    if (joins && now - runBorn_ >= kMaxHoldNanoseconds) {
      joins = false;
    }
  }
  const bool fresh = length_ != 0 && now - runBorn_ < kMaxHoldNanoseconds;
  if (!joins && aligns_ && fresh && position_ == End()) {
    // A write that continues the run past its room fills the run, which
    // then ends on a page boundary, and goes on in the next one.
    return WriteAcross(bytes, count, now, transferred);
  }
  if (!joins) {
    if (length_ != 0) {
      uint64_t sent = 0;
      if (!SendRun(0, nullptr, 0, &sent)) {
        return false;
      }
    }
    StartRun(now, count);
  }
  const auto within = static_cast<size_t>(position_ - start_);
  if (within > length_) {
    std::memset(run_ + length_, 0, within - length_);
  }
  std::memcpy(run_ + within, bytes, count);
  if (within + count > length_) {
    length_ = within + count;
  }
  position_ += count;
  fileEnd_ = std::max(fileEnd_, End());
  *transferred = count;
  return true;
}

bool WriteBuffer::WriteAcross(const uint8_t *bytes, uint32_t count,
                              uint64_t now, uint32_t *transferred) {
  const size_t fit = room_ - length_;
  std::memcpy(run_ + length_, bytes, fit);
  length_ += fit;
  uint64_t sent = 0;
  const bool ok = SendRun(fit, nullptr, 0, &sent);
  if (failed_) {
    return false; // bytes of earlier writes were lost
  }
  position_ += sent;
  fileEnd_ = std::max(fileEnd_, position_);
  if (!ok) {
    *transferred = static_cast<uint32_t>(sent);
    return false;
  }
  const size_t rest = count - fit;
  StartRun(now, rest);
  std::memcpy(run_, bytes + fit, rest);
  length_ = rest;
  position_ += rest;
  fileEnd_ = std::max(fileEnd_, position_);
  *transferred = count;
  return true;
}

bool WriteBuffer::WriteStraight(const uint8_t *bytes, uint32_t count,
                                uint32_t *transferred) {
  if (aligns_ && count < 2 * straightAlignment_) {
    // Too short for an aligned middle: an ordinary buffered write.
    return WriteBuffered(bytes, count, transferred);
  }
  // Pending bytes go first, in the same call when the write continues them;
  // a write that overlaps them must land after them.
  if (length_ != 0 && position_ != End()) {
    uint64_t sent = 0;
    if (!SendRun(0, nullptr, 0, &sent)) {
      return false;
    }
  }
  const uint64_t now = Now();
  if (length_ == 0) {
    StartRun(now, kPage);
  }
  // The bytes up to the next alignment boundary join the run, when it has
  // room, so that the middle goes out aligned and the tail starts a block.
  size_t head = 0;
  if (aligns_) {
    head = static_cast<size_t>(
        (straightAlignment_ - position_ % straightAlignment_) %
        straightAlignment_);
    if (head > count || length_ + head > room_) {
      head = 0;
    }
  }
  const size_t rest = count - head;
  const size_t middle = aligns_ ? rest - rest % straightAlignment_ : rest;
  const size_t tail = rest - middle;
  std::memcpy(run_ + length_, bytes, head);
  length_ += head;
  const uint64_t origin = position_; // file offset of bytes[0]
  uint64_t sent = 0;
  const bool ok = SendRun(head, bytes + head, middle, &sent);
  if (failed_) {
    return false; // bytes of earlier writes were lost
  }
  if (!ok) {
    *transferred = static_cast<uint32_t>(sent);
    position_ = origin + sent;
    fileEnd_ = std::max(fileEnd_, position_);
    return false;
  }
  position_ = origin + head + middle;
  fileEnd_ = std::max(fileEnd_, position_);
  if (tail != 0) {
    StartRun(now, tail);
    std::memcpy(run_, bytes + head + middle, tail);
    length_ = tail;
    position_ += tail;
    fileEnd_ = std::max(fileEnd_, position_);
  }
  *transferred = count;
  return true;
}

} // namespace sandrel::output
