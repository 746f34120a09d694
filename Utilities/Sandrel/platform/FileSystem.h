// The one file-system interface: files created, opened and removed by
// path, and what the volume allows. The platform implements it once per
// operating system (SystemFiles); the tests implement it in memory.
//
// A writer takes its file system at Open and a repair when it starts; every
// later call goes to the files they opened, with no lookup.
//
//   platform::FileSystem &files = platform::SystemFiles();
//   auto file = files.Create(platform::FilePath::Host(path));
//   uint64_t largest = 0;
//   if (files.LargestFile(platform::FilePath::Host(path), largest) < 0) ...
#pragma once

#include <cstdint>
#include <memory>

#include "File.h"
#include "SandrelAviRecords.h"

namespace sandrel::platform {

/// A path as its caller has it: the host's UTF-16 string (the writer's
/// Open) or UTF-8 (the tool, the repair). Each file system converts it to
/// its own form.
struct FilePath {
  const SandrelPathChar *host = nullptr;
  const char *utf8 = nullptr;

  static FilePath Host(const SandrelPathChar *path) { return {path, nullptr}; }
  static FilePath Utf8(const char *path) { return {nullptr, path}; }
  bool Empty() const {
    return host != nullptr ? host[0] == 0 : utf8 == nullptr || utf8[0] == 0;
  }
};

class FileSystem {
public:
  virtual ~FileSystem() = default;

  /// A new, empty file for reading and writing (an existing one is
  /// truncated), shared for reading with others; null on failure.
  virtual std::unique_ptr<File> Create(const FilePath &path) = 0;

  /// An existing regular file, for reading (and writing when writable);
  /// null when it cannot be opened.
  virtual std::unique_ptr<File> OpenExisting(const FilePath &path,
                                             bool writable) = 0;

  /// Removes the file at the path (closed before); false on failure.
  virtual bool Remove(const FilePath &path) = 0;

  /// Returns once the directory entry of the file at path (one Create
  /// made) is on the device, so that a synced file keeps its name after a
  /// power cut; false on failure. Nothing to do where the file system
  /// journals a new name with the file's own metadata, which the file's
  /// Sync commits (NTFS), or keeps nothing on a device.
  virtual bool SyncEntry(const FilePath &path) {
    (void)path;
    return true;
  }

  /// Largest file, in bytes, the volume holding path accepts (bounded by
  /// what the process may write). Returns a negative status on failure.
  virtual int32_t LargestFile(const FilePath &path, uint64_t &size) = 0;
};

/// The operating system's files; failures are recorded in the calling
/// thread's error record.
FileSystem &SystemFiles();

} // namespace sandrel::platform
