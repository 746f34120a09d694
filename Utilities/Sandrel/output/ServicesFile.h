// A file system over the host services table in force (HostServices.h),
// for services a test puts in force: each operation of a file is made at
// once with the table's calls (a seek where the handle's position is not
// already the operation's offset, then the write), so the services see
// every call and every failure is reported by the operation that meets it.
// The files cannot be read, and nothing is opened or removed by path.
#pragma once

#include "../platform/FileSystem.h"
#include "../platform/HostServices.h"

namespace sandrel::output {

class ServicesFile final : public platform::File {
public:
  /// A file for file, a handle of services, positioned at 0.
  ServicesFile(host::FileServices &services, host::Handle file)
      : services_(services), file_(file) {}
  ~ServicesFile() override;
  ServicesFile(const ServicesFile &) = delete;
  ServicesFile &operator=(const ServicesFile &) = delete;

  bool WriteGathered(uint64_t offset, std::span<const platform::Piece> pieces,
                     uint64_t *written = nullptr) override;
  bool Read(uint64_t, void *, size_t) override { return false; }
  bool Size(uint64_t &) override { return false; }
  bool Truncate(uint64_t end) override;
  platform::Room Reserve(uint64_t offset, uint64_t length) override;
  bool Sync() override;
  bool Close() override;

private:
  bool MoveTo(uint64_t offset);

  host::FileServices &services_;
  host::Handle file_;
  uint64_t position_ = 0; ///< the handle's position, when known
  bool positionKnown_ = true;
};

class ServicesFileSystem final : public platform::FileSystem {
public:
  explicit ServicesFileSystem(host::FileServices &services)
      : services_(services) {}

  /// CreateOutputFile with the arguments of the Windows call the table
  /// stands for.
  std::unique_ptr<platform::File>
  Create(const platform::FilePath &path) override;
  std::unique_ptr<platform::File> OpenExisting(const platform::FilePath &,
                                               bool) override {
    return nullptr;
  }
  bool Remove(const platform::FilePath &) override { return false; }
  /// QueryMaxFileSize.
  int32_t LargestFile(const platform::FilePath &path, uint64_t &size) override;

private:
  host::FileServices &services_;
};

} // namespace sandrel::output
