/*
 * Replaces the program's global allocation operators with malloc and free, so that a countdown can
 * make them throw. The countdown is one atomic shared by all threads, set and cleared by the scope
 * object.
 */
#include "support/FailingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations left before operator new starts failing; negative: never.
std::atomic<int64_t> allocationsLeft{-1};

void *Allocate(std::size_t bytes) {
  int64_t left = allocationsLeft.load();
  while (left >= 0) {
    if (left == 0) {
      throw std::bad_alloc();
    }
    // If another thread changed the counter, the exchange reloads left and the loop judges it
    // anew. At zero the counter stays put, which makes later allocations fail too.
    if (allocationsLeft.compare_exchange_weak(left, left - 1)) {
      break;
    }
  }
  // malloc may return null for zero bytes, which would pass for exhaustion; operator new has to
  // return a real pointer.
  void *block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

} // namespace

namespace sandrel::test {

ScopedFailingNew::ScopedFailingNew(uint64_t k) {
  // With k = 3 two allocations succeed and the third throws.
  allocationsLeft = static_cast<int64_t>(k) - 1;
}

ScopedFailingNew::~ScopedFailingNew() {
  // Turns failing off altogether, including for an enclosing scope.
  allocationsLeft = -1;
}

} // namespace sandrel::test

void *operator new(std::size_t bytes) {
  return Allocate(bytes);
}
void *operator new[](std::size_t bytes) {
  return Allocate(bytes);
}
void *operator new(std::size_t bytes, const std::nothrow_t &) noexcept {
  try {
    return Allocate(bytes);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void *operator new[](std::size_t bytes, const std::nothrow_t &) noexcept {
  try {
    return Allocate(bytes);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void operator delete(void *block) noexcept {
  std::free(block);
}
void operator delete[](void *block) noexcept {
  std::free(block);
}
void operator delete(void *block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void *block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept {
  std::free(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
  std::free(block);
}
