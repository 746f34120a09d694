/*
 * Passes allocations to the standard heap unless one is due to fail, and keeps a balance of live
 * blocks by which a test can find leaks. Refused requests count as allocations and towards the
 * largest size.
 */
#include "support/FailingHeap.h"

#include <algorithm>

namespace sandrel::test {

bool FailingHeap::Fails(size_t bytes) {
  largest_ = std::max(largest_, bytes);
  const uint64_t call = ++allocations_;
  // Counting starts at 1, so failAt_ = 0 matches no call.
  return call == failAt_ || (oneIn_ != 0 && random_() % oneIn_ == 0);
}

void *FailingHeap::Allocate(size_t bytes) {
  if (Fails(bytes)) {
    return nullptr;
  }
  void *block = host::StandardHeap().Allocate(bytes);
  outstanding_ += block != nullptr ? 1 : 0;
  return block;
}

void *FailingHeap::AllocateZeroed(size_t bytes) {
  if (Fails(bytes)) {
    return nullptr;
  }
  void *block = host::StandardHeap().AllocateZeroed(bytes);
  outstanding_ += block != nullptr ? 1 : 0;
  return block;
}

void *FailingHeap::Reallocate(void *block, size_t bytes) {
  if (Fails(bytes)) {
    return nullptr;
  }
  void *grown = host::StandardHeap().Reallocate(block, bytes);
  // Growing an existing block leaves the balance alone; only a null block makes this a new
  // allocation.
  if (block == nullptr && grown != nullptr) {
    ++outstanding_;
  }
  return grown;
}

void FailingHeap::Release(void *block) {
  if (block != nullptr) {
    --outstanding_;
  }
  host::StandardHeap().Release(block);
}

} // namespace sandrel::test
