// The file of the POSIX layer: a file descriptor written and read at
// absolute offsets (pwritev, pread), its size (fstat), truncated
// (ftruncate), room reserved (fallocate), synced (fdatasync) and closed.
#pragma once

#include "../File.h"

namespace sandrel::platform::posix {

class DescriptorFile final : public File {
public:
  /// Takes the open descriptor; it is closed by Close or the destructor.
  explicit DescriptorFile(int descriptor) : descriptor_(descriptor) {}
  ~DescriptorFile() override;
  DescriptorFile(const DescriptorFile &) = delete;
  DescriptorFile &operator=(const DescriptorFile &) = delete;

  bool WriteGathered(uint64_t offset, std::span<const Piece> pieces,
                     uint64_t *written = nullptr) override;
  bool Read(uint64_t offset, void *out, size_t length) override;
  bool Size(uint64_t &size) override;
  bool Truncate(uint64_t end) override;
  Room Reserve(uint64_t offset, uint64_t length) override;
  /// A reservation works on the descriptor alone.
  bool ReservesAlongside() const override { return true; }
  bool FreeSpace(uint64_t &bytes) override;
  bool Identity(FileIdentity &identity) override;
  bool Sync() override;
  bool Close() override;

private:
  int descriptor_;
  /// Whether reserving costs the file system as much as writing a page
  /// (tmpfs): -1 until the first reservation asks.
  int costlyReservation_ = -1;
};

} // namespace sandrel::platform::posix
