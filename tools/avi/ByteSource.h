// Read access to a file being examined, whether it lies on disk or is held
// in memory by a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace sandrel::avi {

class ByteSource {
public:
  virtual ~ByteSource() = default;
  /// Total length of the file in bytes.
  virtual uint64_t Size() const = 0;
  /// Reads length bytes at offset; bytes past the end or never stored read
  /// as zero. Returns false when the range lies past the end of the file.
  virtual bool Read(uint64_t offset, void *out, size_t length) const = 0;
};

/// A regular file on disk, read with positioned reads through a small
/// cache of blocks: walking the chunk headers of a file costs one system
/// call per block touched, and a read of a block or more goes straight to
/// the file.
class FileSource final : public ByteSource {
public:
  static constexpr size_t kBlockSize = 64 * 1024;
  static constexpr size_t kBlocks = 8;

  explicit FileSource(const std::filesystem::path &path);
  ~FileSource() override;
  FileSource(const FileSource &) = delete;
  FileSource &operator=(const FileSource &) = delete;

  bool IsOpen() const { return open_; }
  /// Why the file could not be opened: an errno value (EISDIR for a
  /// directory, EINVAL for something that is no regular file), 0 when open.
  int OpenError() const { return openError_; }
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void *out, size_t length) const override;
  /// Reads made on the file so far.
  uint64_t ReadCalls() const { return readCalls_; }

private:
  struct Block {
    uint64_t start = UINT64_MAX; // offset of the block, or none
    uint64_t used = 0;           // last use, for eviction
    size_t length = 0;
    std::unique_ptr<uint8_t[]> bytes;
  };

  /// Reads straight from the file; false on a short read or an error.
  bool ReadFile(uint64_t offset, uint8_t *out, size_t length) const;
  const Block *Load(uint64_t start) const;

  bool open_ = false;
  int openError_ = 0;
  uint64_t size_ = 0;
#if defined(_WIN32)
  void *file_ = nullptr; // std::FILE *
#else
  int descriptor_ = -1;
#endif
  mutable Block blocks_[kBlocks];
  mutable uint64_t clock_ = 0;
  mutable uint64_t readCalls_ = 0;
};

/// The name the tests have always used.
using DiskFile = FileSource;

} // namespace sandrel::avi
