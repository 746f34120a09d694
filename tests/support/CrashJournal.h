// Crashes replayed in memory. WriteJournal records every write a writer
// makes (position and bytes), so that the file as it stood at any moment
// (after the first n writes and part of the next) can be rebuilt as a
// SparseFile; MemoryRepairFiles puts such files before the repair.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ForwardingFiles.h"
#include "SandrelRepair.h"
#include "platform/FileSystem.h"
#include "support/SparseFile.h"

namespace sandrel::test {

/// File services that pass everything on to target and record each write,
/// each cut and each sync.
class WriteJournal final : public ForwardingFiles {
public:
  explicit WriteJournal(host::FileServices &target) : ForwardingFiles(target) {}

  struct Record {
    uint64_t position = 0;
    uint32_t count = 0;
    bool stored = false; ///< false: a payload whose bytes read as zero
    std::vector<uint8_t> bytes;
    /// The file was cut at position (count 0, no bytes).
    bool truncation = false;
    /// The file was synced: every record before this one is durable
    /// (position and count 0, no bytes).
    bool sync = false;
  };
  /// Writes from [data, data + length) are recorded without their bytes.
  void DropWritesFrom(const void *data, size_t length);
  /// Records only the file created at path; the calls on other files pass
  /// through unrecorded. Without it every file's writes are recorded.
  void RecordOnly(std::basic_string<host::PathChar> path) {
    only_ = std::move(path);
  }
  const std::vector<Record> &Records() const { return records_; }
  /// The file as it stood after the first `writes` records and `bytes`
  /// bytes of the next one.
  SparseFile StateAfter(size_t writes, uint32_t bytes = 0) const {
    return Replay(records_, writes, bytes);
  }
  static SparseFile Replay(const std::vector<Record> &records, size_t writes,
                           uint32_t bytes = 0);
  /// Applies the first count bytes of record to file.
  static void Apply(SparseFile &file, const Record &record, uint32_t count) {
    if (record.sync) {
      return;
    }
    if (record.truncation) {
      file.Resize(record.position);
      return;
    }
    file.Write(record.position, record.stored ? record.bytes.data() : nullptr,
               std::min(count, record.count));
  }

  host::Handle CreateOutputFile(const host::PathChar *path, uint32_t access,
                                uint32_t shareMode, uint32_t disposition,
                                uint32_t attributes) override;
  bool WriteBytes(host::Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override;
  bool TruncateFile(host::Handle file) override;
  bool SyncFile(host::Handle file) override;

private:
  bool Recorded(host::Handle file) const { return !only_ || file == recorded_; }

  std::optional<std::basic_string<host::PathChar>> only_;
  host::Handle recorded_ = INVALID_HANDLE_VALUE;
  std::vector<Record> records_;
  std::vector<std::pair<const uint8_t *, size_t>> payloads_;
};

/// Repair files over SparseFiles held by path. A file can be made to fail
/// its writes or syncs from the k-th on, or to report little free space,
/// and can record its calls.
class MemoryRepairFiles final : public platform::FileSystem {
public:
  struct Entry {
    std::shared_ptr<SparseFile> file;
    /// Free space the volume reports; nothing: it cannot tell.
    std::optional<uint64_t> freeSpace;
    /// Writes from this one on fail (1: the first); 0: none fail.
    uint64_t failWritesFrom = 0;
    /// How many writes fail from there; 0: all later ones.
    uint64_t failingWrites = 0;
    uint64_t writes = 0;
    /// The same for syncs.
    uint64_t failSyncsFrom = 0;
    uint64_t failingSyncs = 0;
    uint64_t syncs = 0;
    uint64_t bytesRead = 0;
    /// With recordCalls, every write, cut and sync made, in order, as the
    /// writer's journal records them.
    bool recordCalls = false;
    std::vector<WriteJournal::Record> calls;
  };
  std::shared_ptr<Entry> Put(const std::string &path, SparseFile file);
  std::shared_ptr<Entry> At(const std::string &path) const;
  /// Another path for the file at path, as a hard link gives.
  void Link(const std::string &path, const std::string &alias);
  /// What files made by Create report and do: free space, failing writes
  /// and syncs, recorded calls.
  Entry newFiles;
  /// The paths whose directory entry was synced, each with the number of
  /// calls its file had recorded by then.
  std::vector<std::pair<std::string, size_t>> entrySyncs;
  /// Whether syncing a directory entry fails.
  bool failEntrySyncs = false;

  std::unique_ptr<platform::File> OpenExisting(const platform::FilePath &path,
                                               bool writable) override;
  std::unique_ptr<platform::File>
  Create(const platform::FilePath &path) override;
  bool Remove(const platform::FilePath &path) override;
  bool SyncEntry(const platform::FilePath &path) override;
  int32_t LargestFile(const platform::FilePath &path, uint64_t &size) override {
    (void)path;
    size = UINT64_MAX;
    return 0;
  }

private:
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

/// The repair of the file at path (into output, when not null) on files.
int32_t RepairIn(platform::FileSystem &files, const char *path,
                 const char *output, SandrelRepairReport *report);

} // namespace sandrel::test
