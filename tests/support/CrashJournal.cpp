/*
 * Rebuilds a file as a crash would have left it and lets the repair run on it without touching a
 * disk. The journal forwards the writer's calls to its target and keeps what succeeded as a list
 * of records; replaying a prefix of that list gives the contents at that moment. Such contents go
 * into the in-memory repair file system, whose open files share one entry per file, so a test can
 * inspect data, counters and recorded calls after the repair has closed its handle. Both sides use
 * the same record type, so the repair's own calls can be replayed too.
 */
#include "support/CrashJournal.h"

#include "repair/RepairOn.h"

#include <algorithm>
#include <cstring>

namespace sandrel::test {

// Only the address range is kept and nothing is copied, so writes are matched by where their data
// starts, not by content.
void WriteJournal::DropWritesFrom(const void *data, size_t length) {
  payloads_.emplace_back(static_cast<const uint8_t *>(data), length);
}

SparseFile WriteJournal::Replay(const std::vector<Record> &records,
                                size_t writes, uint32_t bytes) {
  SparseFile file;
  // The bound includes index writes, the record that is applied in part. With five records, writes
  // 3 and bytes 10 apply records 0 to 2 whole and ten bytes of record 3; with writes 5 there is no
  // partial record.
  for (size_t i = 0; i < records.size() && i <= writes; ++i) {
    const Record &record = records[i];
    // Apply ignores the byte count for a cut, so even 0 bytes of it would resize the file.
    if (i == writes && record.truncation) {
      break; // a cut is whole or not made at all
    }
    Apply(file, record, i < writes ? record.count : bytes);
  }
  return file;
}

host::Handle WriteJournal::CreateOutputFile(const host::PathChar *path,
                                            uint32_t access, uint32_t shareMode,
                                            uint32_t disposition,
                                            uint32_t attributes) {
  const host::Handle file = Target().CreateOutputFile(path, access, shareMode,
                                                      disposition, attributes);
  if (!only_ || (path != nullptr && *only_ == path)) {
    // A new file starts a new journal, so replay begins from an empty file.
    records_.clear();
    recorded_ = file;
  }
  return file;
}

bool WriteJournal::WriteBytes(host::Handle file, const void *data,
                              uint32_t count, uint32_t *transferred) {
  if (!Recorded(file)) {
    return Target().WriteBytes(file, data, count, transferred);
  }
  uint64_t position = 0;
  // Asked before the write, which carries no offset of its own and moves the position on.
  const bool known = Target().SeekFile64(file, nullptr, &position,
                                         host::kSeekFromCurrent) == 0;
  uint32_t done = 0;
  const bool ok = Target().WriteBytes(file, data, count, &done);
  if (transferred != nullptr) {
    *transferred = done;
  }
  // Depends on the bytes transferred, not on ok: a write that failed halfway still left its first
  // part in the file.
  if (known && done != 0) {
    Record record{position, done, true, {}};
    const auto address = reinterpret_cast<uintptr_t>(data);
    record.stored = std::none_of(
        payloads_.begin(), payloads_.end(), [&](const auto &range) {
          const auto begin = reinterpret_cast<uintptr_t>(range.first);
          // The first test keeps the unsigned subtraction from wrapping, and subtracting avoids
          // computing an end address. For a range of 100 bytes at 1000, address 1099 is inside and
          // 1100 is not.
          return address >= begin && address - begin < range.second;
        });
    if (record.stored) {
      const auto *bytes = static_cast<const uint8_t *>(data);
      record.bytes.assign(bytes, bytes + done);
    }
    records_.push_back(std::move(record));
  }
  return ok;
}

bool WriteJournal::TruncateFile(host::Handle file) {
  if (!Recorded(file)) {
    return Target().TruncateFile(file);
  }
  uint64_t position = 0;
  const bool known = Target().SeekFile64(file, nullptr, &position,
                                         host::kSeekFromCurrent) == 0;
  const bool ok = Target().TruncateFile(file);
  if (known && ok) {
    Record record{position, 0, false, {}};
    record.truncation = true;
    records_.push_back(std::move(record));
  }
  return ok;
}

bool WriteJournal::SyncFile(host::Handle file) {
  const bool ok = Target().SyncFile(file);
  // A failed sync leaves no record, because a sync record vouches for every record before it.
  if (ok && Recorded(file)) {
    Record record{};
    record.sync = true;
    records_.push_back(std::move(record));
  }
  return ok;
}

namespace {

// An open handle on an entry. It owns no data itself, so handles on the same entry see each
// other's writes and share its counters.
class MemoryRepairFile final : public platform::File {
public:
  MemoryRepairFile(std::shared_ptr<MemoryRepairFiles::Entry> entry,
                   bool writable)
      : entry_(std::move(entry)), writable_(writable) {}

  bool Size(uint64_t &size) override {
    size = entry_->file->Size();
    return true;
  }
  bool Read(uint64_t offset, void *out, size_t length) override {
    entry_->bytesRead += length;
    return entry_->file->Read(offset, out, length);
  }
  bool WriteGathered(uint64_t offset, std::span<const platform::Piece> pieces,
                     uint64_t *written) override {
    // Counted before the failure test, so the first write is number 1 and failed attempts count as
    // well.
    ++entry_->writes;
    if (written != nullptr) {
      *written = 0;
    }
    if (!writable_ || Failing(entry_->writes, entry_->failWritesFrom,
                              entry_->failingWrites)) {
      return false;
    }
    // The pieces are joined so that a gathered write becomes one record, which replay can cut at
    // any byte, even across pieces.
    std::vector<uint8_t> bytes;
    for (const platform::Piece &piece : pieces) {
      const auto *data = static_cast<const uint8_t *>(piece.data);
      bytes.insert(bytes.end(), data, data + piece.length);
    }
    entry_->file->Write(offset, bytes.data(), bytes.size());
    if (written != nullptr) {
      *written = bytes.size();
    }
    if (entry_->recordCalls) {
      // Braced initializers are evaluated left to right, so the size is read before the bytes are
      // moved away.
      WriteJournal::Record record{offset, static_cast<uint32_t>(bytes.size()),
                                  true, std::move(bytes)};
      entry_->calls.push_back(std::move(record));
    }
    return true;
  }
  platform::Room Reserve(uint64_t offset, uint64_t length) override {
    (void)offset;
    (void)length;
    return platform::Room::kUnsupported;
  }
  bool Close() override { return true; }
  bool Truncate(uint64_t size) override {
    if (!writable_) {
      return false;
    }
    entry_->file->Resize(size);
    if (entry_->recordCalls) {
      WriteJournal::Record record{size, 0, false, {}};
      record.truncation = true;
      entry_->calls.push_back(std::move(record));
    }
    return true;
  }
  bool Sync() override {
    ++entry_->syncs;
    if (Failing(entry_->syncs, entry_->failSyncsFrom, entry_->failingSyncs)) {
      return false;
    }
    if (entry_->recordCalls) {
      WriteJournal::Record record{};
      record.sync = true;
      entry_->calls.push_back(std::move(record));
    }
    return true;
  }
  bool FreeSpace(uint64_t &bytes) override {
    if (!entry_->freeSpace) {
      return false;
    }
    bytes = *entry_->freeSpace;
    return true;
  }
  bool Identity(platform::FileIdentity &identity) override {
    identity.volume = 1;
    // The address of the shared contents serves as identity: two paths joined by Link compare
    // equal, separately put files do not.
    identity.file = reinterpret_cast<uintptr_t>(entry_->file.get());
    return true;
  }

private:
  // Whether call number n fails, when calls fail from the from-th on
  // (0: none), count of them (0: all).
  static bool Failing(uint64_t n, uint64_t from, uint64_t count) {
    // With from 3 and count 2, calls 3 and 4 fail and call 5 succeeds again; with count 0, every
    // call from 3 on fails.
    return from != 0 && n >= from && (count == 0 || n < from + count);
  }

  std::shared_ptr<MemoryRepairFiles::Entry> entry_;
  bool writable_;
};

} // namespace

std::shared_ptr<MemoryRepairFiles::Entry>
MemoryRepairFiles::Put(const std::string &path, SparseFile file) {
  auto entry = std::make_shared<Entry>();
  entry->file = std::make_shared<SparseFile>(std::move(file));
  // Replaces the entry at a path already in use; handles open on the old entry keep it alive and
  // unchanged.
  entries_[path] = entry;
  return entry;
}

std::shared_ptr<MemoryRepairFiles::Entry>
MemoryRepairFiles::At(const std::string &path) const {
  const auto found = entries_.find(path);
  return found == entries_.end() ? nullptr : found->second;
}

std::unique_ptr<platform::File>
MemoryRepairFiles::OpenExisting(const platform::FilePath &path, bool writable) {
  auto entry = path.utf8 != nullptr ? At(path.utf8) : nullptr;
  if (!entry) {
    return nullptr;
  }
  return std::make_unique<MemoryRepairFile>(entry, writable);
}

void MemoryRepairFiles::Link(const std::string &path,
                             const std::string &alias) {
  // Both names share the whole entry, including failure settings and counters, not just the
  // contents.
  entries_[alias] = At(path);
}

std::unique_ptr<platform::File>
MemoryRepairFiles::Create(const platform::FilePath &path) {
  if (path.utf8 == nullptr) {
    return nullptr;
  }
  const char *pathUtf8 = path.utf8;
  auto entry = At(pathUtf8);
  if (entry) {
    entry->file->Resize(0); // replaced, as creating an existing file does
  } else {
    entry = Put(pathUtf8, SparseFile{});
  }
  entry->freeSpace = newFiles.freeSpace;
  entry->failWritesFrom = newFiles.failWritesFrom;
  entry->failingWrites = newFiles.failingWrites;
  entry->failSyncsFrom = newFiles.failSyncsFrom;
  entry->failingSyncs = newFiles.failingSyncs;
  entry->recordCalls = newFiles.recordCalls;
  entry->calls.clear();
  return std::make_unique<MemoryRepairFile>(entry, true);
}

bool MemoryRepairFiles::Remove(const platform::FilePath &path) {
  // Only the name goes; open handles and other links still hold the entry.
  return path.utf8 != nullptr && entries_.erase(path.utf8) != 0;
}

bool MemoryRepairFiles::SyncEntry(const platform::FilePath &path) {
  const auto entry = path.utf8 != nullptr ? At(path.utf8) : nullptr;
  if (failEntrySyncs || !entry) {
    return false;
  }
  // The call count places this sync among the file's recorded writes, cuts and syncs, so a test
  // can check their order; it only advances while recordCalls is set.
  entrySyncs.emplace_back(path.utf8, entry->calls.size());
  return true;
}

int32_t RepairIn(platform::FileSystem &files, const char *path,
                 const char *output, SandrelRepairReport *report) {
  return repair::RepairOn(files, path, output, report, nullptr, nullptr);
}

} // namespace sandrel::test
