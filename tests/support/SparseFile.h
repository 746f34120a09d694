// A file in memory that stores only the pages written to; the rest read as
// zero. It stands in for a file of many gigabytes whose payloads were never
// stored: the crash replays, the repair's files in memory and the writer's
// files in memory (MemoryFiles.h) all keep their bytes in one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/ByteSource.h"

namespace sandrel::test {

class SparseFile : public ByteSource {
public:
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void *out, size_t length) const override;
  /// Stores bytes; data null: the range reads as zero (nothing is stored).
  void Write(uint64_t offset, const uint8_t *data, size_t length);
  /// Cuts the file at size or lengthens it with bytes that read as zero.
  void Resize(uint64_t size);
  /// Same length and same bytes, compared page by page; the first offset
  /// that differs, or nothing.
  std::optional<uint64_t> FirstDifference(const SparseFile &other) const;
  /// Writes the file to disk as a sparse file: the stored pages at their
  /// offsets, holes for the rest. False on failure.
  bool SaveSparse(const std::string &diskPath) const;

private:
  static constexpr size_t kPageSize = 512;
  using Page = std::array<uint8_t, kPageSize>;
  const Page *PageAt(uint64_t index) const;
  std::map<uint64_t, Page> pages_;
  uint64_t size_ = 0;
};

} // namespace sandrel::test
