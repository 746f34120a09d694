// File services that pass every call on to other services, counting the
// calls of each operation, and fail the calls a test asks for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>

#include "support/ForwardingFiles.h"

namespace sandrel::test {

enum class FileOp {
  Create,
  Write,
  Close,
  Seek,
  QueryMaxSize,
  ToWide,
  ToMultiByte,
  Truncate,
  Reserve,
  Sync,
};
inline constexpr size_t kFileOpCount = 10;

const char *FileOpName(FileOp op);

class FaultInjector final : public ForwardingFiles {
public:
  explicit FaultInjector(host::FileServices &target)
      : ForwardingFiles(target) {}

  /// Fails the k-th call of op (1 for the next), counted from the last
  /// Reset. A failing write may first pass shortBy bytes fewer than asked
  /// to the target and report success with that short count.
  void FailCall(FileOp op, uint64_t k, std::optional<uint32_t> shortBy = {});
  /// Fails the k-th call of op and every later one, as a full disk does.
  /// The first failing write may pass shortBy bytes fewer than asked to
  /// the target and report success with that short count.
  void FailFrom(FileOp op, uint64_t k, std::optional<uint32_t> shortBy = {});
  /// Throws std::runtime_error from the k-th call of op, as a host's file
  /// layer may.
  void ThrowOnCall(FileOp op, uint64_t k) {
    throwAt_[Slot(op)] = calls_[Slot(op)] + k;
  }
  /// Fails each call of any operation with a chance of one in oneIn (0:
  /// never), drawn from a generator seeded with seed.
  void FailAtRandom(uint32_t oneIn, uint64_t seed) {
    oneIn_ = oneIn;
    random_.seed(seed);
  }
  /// Clears the counters and the planned failures.
  void Reset();
  uint64_t Calls(FileOp op) const { return calls_[Slot(op)]; }
  uint64_t TotalCalls() const;

  host::Handle CreateOutputFile(const host::PathChar *path, uint32_t access,
                                uint32_t shareMode, uint32_t disposition,
                                uint32_t attributes) override;
  bool WriteBytes(host::Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override;
  bool CloseFile(host::Handle file) override;
  bool TruncateFile(host::Handle file) override;
  /// A failing reservation is refused, as by a full volume.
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
  static size_t Slot(FileOp op) { return static_cast<size_t>(op); }
  // Counts a call of op; true when it is to fail.
  bool Fails(FileOp op);

  std::array<uint64_t, kFileOpCount> calls_{};
  std::array<uint64_t, kFileOpCount> failAt_{};
  std::array<bool, kFileOpCount> failOn_{}; // from failAt_ on, every call
  std::array<uint64_t, kFileOpCount> throwAt_{};
  std::optional<uint32_t> shortBy_;
  uint32_t oneIn_ = 0;
  std::mt19937_64 random_;
};

} // namespace sandrel::test
