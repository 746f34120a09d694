// Makes the standard allocator fail, for tests of code that reports its
// exhaustion by the standard allocation failure. Linking FailingNew.cpp
// replaces the global operator new of the test program.
#pragma once

#include <cstdint>

namespace sandrel::test {

/// Within its scope, the k-th allocation through operator new (1 for the
/// next) and every later one throw std::bad_alloc.
class ScopedFailingNew {
public:
  explicit ScopedFailingNew(uint64_t k);
  ~ScopedFailingNew();
  ScopedFailingNew(const ScopedFailingNew &) = delete;
  ScopedFailingNew &operator=(const ScopedFailingNew &) = delete;
};

} // namespace sandrel::test
