// The block that holds a writer's side record and its legacy index table.
#include "WriterSide.h"

#include <new>

#include "../platform/HostServices.h"

namespace sandrel::writer {

SandrelOptions DefaultOptions() {
  SandrelOptions options{};
  options.structSize = sizeof(SandrelOptions);
  return options;
}

AVIINDEXENTRY *AllocateIndexTable(uint32_t entries) {
  void *block = host::Heap().Allocate(kSideBytes +
                                      size_t{entries} * sizeof(AVIINDEXENTRY));
  if (block == nullptr) {
    return nullptr;
  }
  // The record is built at the block's start, so SideOf finds it again by stepping kSideBytes back
  // from the pointer returned below.
  auto *side = new (block) WriterSide{};
  side->options = DefaultOptions();
  return reinterpret_cast<AVIINDEXENTRY *>(static_cast<unsigned char *>(block) +
                                           kSideBytes);
}

bool ReallocateIndexTable(AVIINDEXENTRY *&index, uint64_t entries) {
  // Counted in 64 bits, so where size_t has 32 bits a size too large for it is refused here
  // instead of being cut short by the cast.
  const uint64_t bytes = kSideBytes + entries * sizeof(AVIINDEXENTRY);
  if (bytes > SIZE_MAX) {
    return false;
  }
  void *grown =
      host::Heap().Reallocate(&SideOf(index), static_cast<size_t>(bytes));
  if (grown == nullptr) {
    return false;
  }
  // The block may have moved, so a reference taken from SideOf before this call no longer holds.
  index = reinterpret_cast<AVIINDEXENTRY *>(
      static_cast<unsigned char *>(grown) + kSideBytes);
  return true;
}

void ReleaseIndexTable(AVIINDEXENTRY *index) {
  if (index != nullptr) {
    host::Heap().Release(&SideOf(index));
  }
}

} // namespace sandrel::writer
