// The repair's own file access: positioned reads and writes, truncation,
// syncs and the free space of the volume. The platform supplies one set of files
// (POSIX or Win32); tests put an in-memory set in force.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sandrel::repair {

/// Two paths name the same file when their identities are equal.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity &) const = default;
};

/// One open file. Every operation returns false on failure.
class RepairFile {
public:
  virtual ~RepairFile() = default;
  virtual bool Size(uint64_t &size) = 0;
  /// Reads exactly length bytes at offset.
  virtual bool Read(uint64_t offset, void *out, size_t length) = 0;
  /// Writes exactly length bytes at offset; the file grows as needed.
  virtual bool Write(uint64_t offset, const void *data, size_t length) = 0;
  /// Sets the file's length (shorter or longer).
  virtual bool Truncate(uint64_t size) = 0;
  /// Returns once every write and length change made so far is on the
  /// device, with what reading the file back needs (its length).
  virtual bool Sync() = 0;
  /// Bytes the volume still gives this file; false when it cannot tell.
  virtual bool FreeSpace(uint64_t &bytes) = 0;
  /// What tells this file from every other one on the machine, whatever
  /// path names it (a device and inode, a volume serial and file ID);
  /// false when it cannot tell.
  virtual bool Identity(FileIdentity &identity) {
    (void)identity;
    return false;
  }
};

/// Opens files by UTF-8 path.
class RepairFiles {
public:
  virtual ~RepairFiles() = default;
  /// An existing file, for reading (and writing when writable); null when
  /// it cannot be opened.
  virtual std::unique_ptr<RepairFile> OpenExisting(const char *pathUtf8,
                                                   bool writable) = 0;
  /// A new, empty file for reading and writing (an existing one is
  /// replaced); null on failure.
  virtual std::unique_ptr<RepairFile> Create(const char *pathUtf8) = 0;
  /// Removes the file at the path (closed before); false on failure.
  virtual bool Remove(const char *pathUtf8) {
    (void)pathUtf8;
    return false;
  }
  /// Returns once the directory entry of the file at the path (one Create
  /// made) is on the device, so that the file keeps its name after a power
  /// cut; false on failure.
  virtual bool SyncEntry(const char *pathUtf8) = 0;
};

/// The platform's files.
RepairFiles &PlatformRepairFiles();
/// The files in force.
RepairFiles &ActiveRepairFiles();
/// Puts files in force (null: the platform's); returns the previous.
RepairFiles *UseRepairFiles(RepairFiles *files);

} // namespace sandrel::repair
