// File services that keep files in memory, for tests.
//
// A file is a SparseFile, so that it can stand in for a file of many
// gigabytes: bytes written from a registered payload buffer are not stored
// (they read back as zero), while headers and indexes are kept and can be
// read back through ByteSource.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HostServices.h"
#include "support/SparseFile.h"

namespace sandrel::test {

using PathString = std::basic_string<host::PathChar>;

/// A file of MemoryFileSystem: its bytes, the bytes written from payload
/// buffers and not stored, and the room reserved for it on the volume.
class MemoryFile final : public SparseFile {
public:
  void Store(uint64_t offset, const uint8_t *data, size_t length) {
    Write(offset, data, length);
  }
  /// Records bytes written without keeping them (they read as zero).
  void Extend(uint64_t offset, size_t length) {
    Write(offset, nullptr, length);
    dropped_ += length;
  }
  /// Bytes that were written from payload buffers and not stored.
  uint64_t DroppedBytes() const { return dropped_; }
  void Truncate() { TruncateAt(0); }
  /// Drops every byte from offset on, and the room reserved past it.
  void TruncateAt(uint64_t offset);
  /// Bytes the file takes on its volume: its size or the room reserved
  /// for it, whichever is larger, in whole blocks of kVolumeBlock.
  uint64_t Allocated() const;
  /// The end of the room reserved for the file (0: none).
  uint64_t ReservedEnd() const { return reservedEnd_; }
  void Reserve(uint64_t end) { reservedEnd_ = std::max(reservedEnd_, end); }

  static constexpr uint64_t kVolumeBlock = 4096;

private:
  uint64_t dropped_ = 0;
  uint64_t reservedEnd_ = 0;
};

class MemoryFileSystem final : public host::FileServices {
public:
  /// When false no written byte is stored, only the files' sizes: a file
  /// system that discards its data, for measuring the writer alone.
  bool keepBytes = true;
  /// Largest file reported for every path, and the status of the query.
  uint64_t largestFile = uint64_t{1} << 40;
  int32_t queryStatus = 0;
  /// Room on the volume for all its files together (what they take, see
  /// MemoryFile::Allocated); nothing: unbounded. A write that needs more
  /// than is left writes what fits and fails, as on a full disk.
  std::optional<uint64_t> volumeBytes;
  /// False: the volume cannot reserve room (ReserveRoom: kUnsupported).
  bool reservesRoom = true;
  /// Calls of SyncFile so far.
  uint64_t syncs = 0;
  /// Room left on the volume (volumeBytes less what the files take).
  uint64_t FreeBytes() const;

  /// Writes whose source starts inside [data, data + length) are not
  /// stored, whatever their count: a test can write chunks of any size
  /// from a small buffer that is never read.
  void DropWritesFrom(const void *data, size_t length);

  /// The file at path, or null when none was created.
  std::shared_ptr<MemoryFile> FileAt(const PathString &path) const;
  /// Number of handles open now.
  size_t OpenHandles() const { return openHandles_; }
  /// The arguments of the most recent create.
  struct CreateArguments {
    uint32_t access, shareMode, disposition, attributes;
  } lastCreate{};

  host::Handle CreateOutputFile(const host::PathChar *path, uint32_t access,
                                uint32_t shareMode, uint32_t disposition,
                                uint32_t attributes) override;
  bool WriteBytes(host::Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override;
  bool CloseFile(host::Handle file) override;
  bool TruncateFile(host::Handle file) override;
  host::Room ReserveRoom(host::Handle file, uint64_t offset,
                         uint64_t length) override;
  bool SyncFile(host::Handle file) override;
  int32_t SeekFile64(host::Handle file, const int64_t *distance,
                     uint64_t *newPosition, uint32_t origin) override;
  int32_t QueryMaxFileSize(const host::PathChar *path, uint64_t &size) override;
  int MultiByteToWide(uint32_t codePage, uint32_t flags, const char *text,
                      int bytes, host::WideChar *out, int outUnits) override;
  int WideToMultiByte(uint32_t codePage, uint32_t flags,
                      const host::WideChar *text, int units, char *out,
                      int outBytes) override;

private:
  struct OpenFile {
    std::shared_ptr<MemoryFile> file;
    uint64_t position = 0;
  };
  std::map<PathString, std::shared_ptr<MemoryFile>> files_;
  std::vector<std::pair<const uint8_t *, size_t>> payloads_;
  size_t openHandles_ = 0;
};

using host::ScopedFiles;

} // namespace sandrel::test
