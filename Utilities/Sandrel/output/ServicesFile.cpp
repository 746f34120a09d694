/*
 * Turns writes and truncations at given offsets into calls on a handle that has one moving
 * position. The file remembers that position between operations, and a failed seek or write makes
 * it unknown, so the next operation seeks again. ServicesFileSystem::Create opens the handle and
 * gives it to a ServicesFile, which owns it until Close or the destructor.
 */
#include "ServicesFile.h"

#include <new>

namespace sandrel::output {

ServicesFile::~ServicesFile() {
  if (file_ != INVALID_HANDLE_VALUE) {
    services_.CloseFile(file_);
  }
}

bool ServicesFile::MoveTo(uint64_t offset) {
  if (positionKnown_ && position_ == offset) {
    return true;
  }
  const auto distance = static_cast<int64_t>(offset);
  // The range test comes before the seek, so an offset that turned negative in the cast never
  // reaches the services.
  if (offset > uint64_t{INT64_MAX} ||
      services_.SeekFile64(file_, &distance, nullptr, host::kSeekFromStart) !=
          0) {
    positionKnown_ = false;
    return false;
  }
  position_ = offset;
  positionKnown_ = true;
  return true;
}

bool ServicesFile::WriteGathered(uint64_t offset,
                                 std::span<const platform::Piece> pieces,
                                 uint64_t *written) {
  uint64_t done = 0;
  bool ok = true;
  for (const platform::Piece &piece : pieces) {
    const auto count = static_cast<uint32_t>(piece.length);
    // Pieces of 8 and 100 bytes at offset 40 go to 40 and 48; the second finds position_ at 48 and
    // needs no seek.
    if (!MoveTo(offset + done)) {
      ok = false;
      break;
    }
    uint32_t transferred = 0;
    ok = services_.WriteBytes(file_, piece.data, count, &transferred) &&
         transferred == count;
    if (!ok) {
      // The services leave the position wherever the failure left it.
      positionKnown_ = false;
      done += transferred;
      break;
    }
    position_ += count;
    done += count;
  }
  if (written != nullptr) {
    *written = done;
  }
  return ok;
}

bool ServicesFile::Truncate(uint64_t end) {
  // TruncateFile cuts at the handle's position, so the move must come first.
  return MoveTo(end) && services_.TruncateFile(file_);
}

platform::Room ServicesFile::Reserve(uint64_t offset, uint64_t length) {
  return services_.ReserveRoom(file_, offset, length);
}

bool ServicesFile::Sync() {
  return services_.SyncFile(file_);
}

bool ServicesFile::Close() {
  const host::Handle file = file_;
  // Cleared before the call, so the destructor does not close the handle again even when closing
  // fails.
  file_ = INVALID_HANDLE_VALUE;
  return services_.CloseFile(file);
}

std::unique_ptr<platform::File>
ServicesFileSystem::Create(const platform::FilePath &path) {
  if (path.host == nullptr) {
    return nullptr;
  }
  const host::Handle file = services_.CreateOutputFile(
      path.host, host::kAccessReadWrite, host::kShareRead, host::kCreateAlways,
      host::kAttributeNormal);
  if (file == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  std::unique_ptr<platform::File> opened(new (std::nothrow)
                                             ServicesFile(services_, file));
  if (!opened) {
    // No ServicesFile took the handle, so it is closed here.
    services_.CloseFile(file);
  }
  return opened;
}

int32_t ServicesFileSystem::LargestFile(const platform::FilePath &path,
                                        uint64_t &size) {
  return path.host != nullptr ? services_.QueryMaxFileSize(path.host, size)
                              : -1;
}

} // namespace sandrel::output
