// Heap services that count allocations and fail the ones a test asks for.
#pragma once

#include <cstdint>
#include <random>

#include "platform/HostServices.h"

namespace sandrel::test {

class FailingHeap final : public host::HeapServices {
public:
  /// Fails the k-th allocation (any kind; 1 for the next) from now on.
  void FailAllocation(uint64_t k) { failAt_ = allocations_ + k; }
  /// Fails each allocation with a chance of one in oneIn (0: never).
  void FailAtRandom(uint32_t oneIn, uint64_t seed) {
    oneIn_ = oneIn;
    random_.seed(seed);
  }
  uint64_t Allocations() const { return allocations_; }
  /// Blocks allocated and not yet released.
  int64_t Outstanding() const { return outstanding_; }
  /// The largest block asked for since the last call of ResetLargest.
  size_t LargestBlock() const { return largest_; }
  void ResetLargest() { largest_ = 0; }

  void *Allocate(size_t bytes) override;
  void *AllocateZeroed(size_t bytes) override;
  void *Reallocate(void *block, size_t bytes) override;
  void Release(void *block) override;

private:
  bool Fails(size_t bytes);

  uint64_t allocations_ = 0;
  uint64_t failAt_ = 0;
  int64_t outstanding_ = 0;
  size_t largest_ = 0;
  uint32_t oneIn_ = 0;
  std::mt19937_64 random_;
};

using host::ScopedHeap;

} // namespace sandrel::test
