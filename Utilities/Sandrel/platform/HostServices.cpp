// Which file and heap services are in force, and the standard heap.
#include "HostServices.h"
#include "RecordingServices.h"

#include <cstdlib>

namespace sandrel::host {
namespace {

class StandardHeapServices final : public HeapServices {
public:
  void *Allocate(size_t bytes) override { return std::malloc(bytes); }
  // One element of the whole size, so calloc has no product of two factors that could overflow.
  void *AllocateZeroed(size_t bytes) override { return std::calloc(1, bytes); }
  void *Reallocate(void *block, size_t bytes) override {
    return std::realloc(block, bytes);
  }
  void Release(void *block) override { std::free(block); }
};

// Null stands for the recording standard heap, which Heap() then supplies. Being
// constant-initialized, it can be read during the static initialization of other sources.
HeapServices *heapInForce = nullptr;

} // namespace

FileServices *detail::filesInForce = nullptr;

FileServices &Files() {
  return detail::filesInForce != nullptr ? *detail::filesInForce
                                         : RecordingPlatformFiles();
}

// The previous pointer is returned raw, null included, so handing it back later restores the
// default as well; ScopedFiles relies on this.
FileServices *UseFiles(FileServices *services) {
  FileServices *previous = detail::filesInForce;
  detail::filesInForce = services;
  return previous;
}

HeapServices &StandardHeap() {
  // Built on the first call, so RecordingStandardHeap() can bind to it in whatever order statics
  // are initialized.
  static StandardHeapServices heap;
  return heap;
}

HeapServices &Heap() {
  return heapInForce != nullptr ? *heapInForce : RecordingStandardHeap();
}

HeapServices *UseHeap(HeapServices *services) {
  HeapServices *previous = heapInForce;
  heapInForce = services;
  return previous;
}

} // namespace sandrel::host
