/*
 * Decides, before a call reaches the target, whether it fails, by numbering the calls of each
 * operation and comparing with the planned numbers. Plans are stored as absolute call numbers, so
 * they stay right whatever was counted before. Each override asks Fails exactly once, since asking
 * also counts the call, and answers a failure with that operation's own error value.
 */
#include "support/FaultInjection.h"

#include <numeric>
#include <stdexcept>
#include <string>

namespace sandrel::test {

const char *FileOpName(FileOp op) {
  // Indexed by the enumerator's value, so the order and length have to follow FileOp and
  // kFileOpCount.
  static const char *const kNames[kFileOpCount] = {
      "create",  "write",        "close",    "seek",    "query",
      "to-wide", "to-multibyte", "truncate", "reserve", "sync"};
  return kNames[static_cast<size_t>(op)];
}

void FaultInjector::FailCall(FileOp op, uint64_t k,
                             std::optional<uint32_t> shortBy) {
  // After 3 counted calls, k = 2 plans the failure for call 5. A new plan replaces the earlier one
  // for op, but an earlier FailFrom still makes later calls fail until Reset.
  failAt_[Slot(op)] = calls_[Slot(op)] + k;
  // Only writes can come up short, so planning another operation leaves a write's shortBy_ as it
  // was.
  if (op == FileOp::Write) {
    shortBy_ = shortBy;
  }
}

void FaultInjector::FailFrom(FileOp op, uint64_t k,
                             std::optional<uint32_t> shortBy) {
  FailCall(op, k, shortBy);
  failOn_[Slot(op)] = true;
}

void FaultInjector::Reset() {
  calls_.fill(0);
  failAt_.fill(0);
  failOn_.fill(false);
  throwAt_.fill(0);
  shortBy_.reset();
  // The generator keeps its state; FailAtRandom seeds it again.
  oneIn_ = 0;
}

uint64_t FaultInjector::TotalCalls() const {
  return std::accumulate(calls_.begin(), calls_.end(), uint64_t{0});
}

bool FaultInjector::Fails(FileOp op) {
  // Counted first, so calls that throw or fail are in the totals too. As numbers start at 1, a
  // zero in throwAt_ means no plan.
  const uint64_t call = ++calls_[Slot(op)];
  if (call == throwAt_[Slot(op)]) {
    throw std::runtime_error(std::string("injected: ") + FileOpName(op));
  }
  const uint64_t at = failAt_[Slot(op)];
  // The random draw comes last and is skipped when a planned failure applies, so plans shift the
  // sequence of draws that a seed gives.
  return (at != 0 && (call == at || (failOn_[Slot(op)] && call > at))) ||
         (oneIn_ != 0 && random_() % oneIn_ == 0);
}

host::Handle FaultInjector::CreateOutputFile(const host::PathChar *path,
                                             uint32_t access,
                                             uint32_t shareMode,
                                             uint32_t disposition,
                                             uint32_t attributes) {
  if (Fails(FileOp::Create)) {
    // The target isn't asked, so no file is created or replaced.
    return INVALID_HANDLE_VALUE;
  }
  return Target().CreateOutputFile(path, access, shareMode, disposition,
                                   attributes);
}

bool FaultInjector::WriteBytes(host::Handle file, const void *data,
                               uint32_t count, uint32_t *transferred) {
  if (Fails(FileOp::Write)) {
    // Random failures at other calls, and the later ones of FailFrom, fail outright; only the
    // planned call itself may be short.
    const bool first =
        calls_[Slot(FileOp::Write)] == failAt_[Slot(FileOp::Write)];
    // With count = 4096 and shortBy_ = 96, 4000 bytes are passed on. A shortBy_ equal to count
    // passes none and still leaves the result to the target; a larger one would wrap the
    // subtraction, so the write fails outright.
    if (first && shortBy_ && *shortBy_ <= count && count > 0) {
      // A short write: part of the bytes reach the file, success reported.
      return Target().WriteBytes(file, data, count - *shortBy_, transferred);
    }
    if (transferred != nullptr) {
      *transferred = 0;
    }
    return false;
  }
  return Target().WriteBytes(file, data, count, transferred);
}

bool FaultInjector::CloseFile(host::Handle file) {
  if (Fails(FileOp::Close)) {
    // The handle is still released, as a failing close releases it too.
    Target().CloseFile(file);
    return false;
  }
  return Target().CloseFile(file);
}

bool FaultInjector::TruncateFile(host::Handle file) {
  // The file keeps its length, as the target is not called.
  if (Fails(FileOp::Truncate)) {
    return false;
  }
  return Target().TruncateFile(file);
}

host::Room FaultInjector::ReserveRoom(host::Handle file, uint64_t offset,
                                      uint64_t length) {
  if (Fails(FileOp::Reserve)) {
    return host::Room::kRefused;
  }
  return Target().ReserveRoom(file, offset, length);
}

bool FaultInjector::SyncFile(host::Handle file) {
  if (Fails(FileOp::Sync)) {
    return false;
  }
  return Target().SyncFile(file);
}

int32_t FaultInjector::SeekFile64(host::Handle file, const int64_t *distance,
                                  uint64_t *newPosition, uint32_t origin) {
  // A failed seek leaves the target's position and newPosition untouched. Position queries are
  // counted here as well, since they are seeks by zero.
  if (Fails(FileOp::Seek)) {
    return -1;
  }
  return Target().SeekFile64(file, distance, newPosition, origin);
}

int32_t FaultInjector::QueryMaxFileSize(const host::PathChar *path,
                                        uint64_t &size) {
  if (Fails(FileOp::QueryMaxSize)) {
    return -1;
  }
  return Target().QueryMaxFileSize(path, size);
}

int FaultInjector::MultiByteToWide(uint32_t codePage, uint32_t flags,
                                   const char *text, int bytes,
                                   host::WideChar *out, int outUnits) {
  if (Fails(FileOp::ToWide)) {
    // Zero is the failure result of the Windows conversion functions, whose parameters these calls
    // follow.
    return 0;
  }
  return Target().MultiByteToWide(codePage, flags, text, bytes, out, outUnits);
}

int FaultInjector::WideToMultiByte(uint32_t codePage, uint32_t flags,
                                   const host::WideChar *text, int units,
                                   char *out, int outBytes) {
  if (Fails(FileOp::ToMultiByte)) {
    return 0;
  }
  return Target().WideToMultiByte(codePage, flags, text, units, out, outBytes);
}

} // namespace sandrel::test
