// Read access to a produced file, whether it lies on disk or is held by
// the in-memory file services of the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace sandrel::test {

class ByteSource {
public:
  virtual ~ByteSource() = default;
  /// Total length of the file in bytes.
  virtual uint64_t Size() const = 0;
  /// Reads length bytes at offset; bytes past the end or never stored read
  /// as zero. Returns false when the range lies past the end of the file.
  virtual bool Read(uint64_t offset, void *out, size_t length) const = 0;
};

/// A file on disk.
class DiskFile final : public ByteSource {
public:
  explicit DiskFile(const std::filesystem::path &path);
  ~DiskFile() override;
  DiskFile(const DiskFile &) = delete;
  DiskFile &operator=(const DiskFile &) = delete;
  bool IsOpen() const { return file_ != nullptr; }
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void *out, size_t length) const override;

private:
  std::FILE *file_ = nullptr;
  uint64_t size_ = 0;
};

} // namespace sandrel::test
