/*
 * Keeps a whole volume in memory: a map from path to file, and handles that are pointers to
 * heap-allocated OpenFile records, each with its own position. A create finds or adds the file and
 * empties it, a seek moves the handle's position, and writes and truncation act at that position.
 * Closing frees the handle only, so a test can still inspect the file through FileAt. When
 * volumeBytes is set, writes and reservations are measured against what the files take together in
 * whole blocks.
 */
#include "support/MemoryFiles.h"

#include "platform/ErrorRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace sandrel::test {

uint64_t MemoryFile::Allocated() const {
  // Rounds up to the next block: 0 stays 0, 1 gives 4096 and 4097 gives 8192.
  const uint64_t end = std::max(Size(), reservedEnd_);
  return (end + kVolumeBlock - 1) / kVolumeBlock * kVolumeBlock;
}

// An offset at or past the end leaves the size alone and only gives up the reservation; this never
// lengthens the file.
void MemoryFile::TruncateAt(uint64_t offset) {
  reservedEnd_ = 0; // a cut gives back the room reserved past the end
  if (offset < Size()) {
    Resize(offset);
    // Only a total of dropped bytes is kept, not where they were, so after a cut it is capped at
    // the new size: 800 dropped in a file cut to 300 becomes 300.
    dropped_ = std::min(dropped_, Size());
  }
}

void MemoryFileSystem::DropWritesFrom(const void *data, size_t length) {
  // Only the address and length are kept, so the buffer has to stay alive while it is registered;
  // other data placed at that address later would be dropped as well.
  payloads_.emplace_back(static_cast<const uint8_t *>(data), length);
}

std::shared_ptr<MemoryFile>
MemoryFileSystem::FileAt(const PathString &path) const {
  // Uses find, not operator[], so that asking for an unknown path adds no empty entry.
  auto found = files_.find(path);
  return found == files_.end() ? nullptr : found->second;
}

host::Handle MemoryFileSystem::CreateOutputFile(const host::PathChar *path,
                                                uint32_t access,
                                                uint32_t shareMode,
                                                uint32_t disposition,
                                                uint32_t attributes) {
  // Recorded before the path is checked, so a refused create shows up here too.
  lastCreate = {access, shareMode, disposition, attributes};
  if (path == nullptr || path[0] == 0) {
    return INVALID_HANDLE_VALUE;
  }
  // A reference into the map, so filling it in below also registers the new file.
  std::shared_ptr<MemoryFile> &file = files_[PathString(path)];
  if (!file) {
    file = std::make_shared<MemoryFile>();
  }
  // An existing file is emptied whatever the disposition says. The object itself is reused, so
  // pointers obtained earlier from FileAt see the emptied file.
  file->Truncate();
  ++openHandles_;
  return reinterpret_cast<host::Handle>(new OpenFile{file, 0});
}

// Returns 0 for an unbounded volume as well as for a full one, so callers test volumeBytes first.
// The comparison keeps the subtraction from wrapping when the limit is set below what the files
// already take.
uint64_t MemoryFileSystem::FreeBytes() const {
  uint64_t used = 0;
  for (const auto &[path, file] : files_) {
    used += file->Allocated();
  }
  return volumeBytes && *volumeBytes > used ? *volumeBytes - used : 0;
}

namespace {

// WriteBytes and ReserveRoom both report a full volume this way, with the error code of the
// platform the tests run on.
void SetVolumeFull() {
#if defined(_WIN32)
  errors::SetSystemError(112); // ERROR_DISK_FULL
#else
  errors::SetSystemError(ENOSPC);
#endif
}

} // namespace

bool MemoryFileSystem::WriteBytes(host::Handle file, const void *data,
                                  uint32_t count, uint32_t *transferred) {
  auto *open = reinterpret_cast<OpenFile *>(file);
  if (transferred != nullptr) {
    *transferred = 0;
  }
  // A null source is accepted only for a write of no bytes; past this check, a nonzero count means
  // data is readable.
  if (open == nullptr || (data == nullptr && count != 0)) {
    return false;
  }
  bool full = false;
  if (volumeBytes && count != 0) {
    // The bytes past what the file takes now need blocks of their own.
    const uint64_t taken = open->file->Allocated();
    // Free space counts in whole blocks only. With a limit of 10000 and this file alone taking
    // 4096, 5904 bytes are free but just one more block fits, so room is 8192.
    const uint64_t room = taken + FreeBytes() / MemoryFile::kVolumeBlock *
                                      MemoryFile::kVolumeBlock;
    if (open->position + count > room) {
      full = true;
      // A seek can put the position past room, where the subtraction would wrap; nothing fits
      // there. Otherwise the count is cut: 9000 bytes at position 0 with room 8192 become 8192.
      count = open->position >= room
                  ? 0
                  : static_cast<uint32_t>(room - open->position);
    }
  }
  const auto *bytes = static_cast<const uint8_t *>(data);
  const auto address = reinterpret_cast<uintptr_t>(data);
  // Addresses are compared as integers because data and the registered buffers may be unrelated
  // objects. Only the start of the source counts, and testing begin first keeps the subtraction
  // from wrapping.
  const bool payload =
      count != 0 &&
      std::any_of(payloads_.begin(), payloads_.end(), [&](const auto &range) {
        const auto begin = reinterpret_cast<uintptr_t>(range.first);
        return address >= begin && address - begin < range.second;
      });
  if (payload || !keepBytes) {
    open->file->Extend(open->position, count);
  } else if (count != 0) {
    open->file->Store(open->position, bytes, count);
  }
  // Advances by what fitted, so after a short write the position agrees with transferred even
  // though the call fails.
  open->position += count;
  if (transferred != nullptr) {
    *transferred = count;
  }
  if (full) {
    SetVolumeFull();
  }
  return !full;
}

bool MemoryFileSystem::CloseFile(host::Handle file) {
  auto *open = reinterpret_cast<OpenFile *>(file);
  if (open == nullptr) {
    return false;
  }
  // Drops the handle's share of the file; files_ holds another, so the contents survive.
  delete open;
  --openHandles_;
  return true;
}

bool MemoryFileSystem::TruncateFile(host::Handle file) {
  auto *open = reinterpret_cast<OpenFile *>(file);
  if (open == nullptr) {
    return false;
  }
  open->file->TruncateAt(open->position);
  return true;
}

host::Room MemoryFileSystem::ReserveRoom(host::Handle file, uint64_t offset,
                                         uint64_t length) {
  auto *open = reinterpret_cast<OpenFile *>(file);
  if (open == nullptr) {
    return host::Room::kRefused;
  }
  if (!reservesRoom) {
    return host::Room::kUnsupported;
  }
  // Only the end of the range matters: everything up to it counts as reserved, wherever offset
  // lies.
  const uint64_t end = offset + length;
  if (volumeBytes) {
    const uint64_t before = open->file->Allocated();
    const uint64_t wanted = (end + MemoryFile::kVolumeBlock - 1) /
                            MemoryFile::kVolumeBlock * MemoryFile::kVolumeBlock;
    // Room the file already takes is not charged twice. With 5000 bytes stored it takes 8192, so
    // reserving up to 12000 wants 12288 and needs 4096 free. The first test guards the unsigned
    // subtraction.
    if (wanted > before && wanted - before > FreeBytes()) {
      SetVolumeFull();
      return host::Room::kRefused;
    }
  }
  // Raises what the file takes on the volume but not its Size.
  open->file->Reserve(end);
  return host::Room::kReserved;
}

bool MemoryFileSystem::SyncFile(host::Handle file) {
  if (file == nullptr) {
    return false;
  }
  // There is nothing to flush; the count lets a test check that a sync was asked for.
  ++syncs;
  return true;
}

int32_t MemoryFileSystem::SeekFile64(host::Handle file, const int64_t *distance,
                                     uint64_t *newPosition, uint32_t origin) {
  auto *open = reinterpret_cast<OpenFile *>(file);
  if (open == nullptr ||
      (origin != host::kSeekFromStart && origin != host::kSeekFromCurrent)) {
    return -1;
  }
  // A null distance means no move, so with kSeekFromCurrent the call just reports the position.
  const int64_t move = distance != nullptr ? *distance : 0;
  const int64_t base =
      origin == host::kSeekFromStart ? 0 : static_cast<int64_t>(open->position);
  // A move to before the start fails and leaves the position and newPosition untouched: from 100,
  // a move of -150 is refused. Moving past the end is allowed and does not grow the file.
  if (base + move < 0) {
    return -1;
  }
  open->position = static_cast<uint64_t>(base + move);
  if (newPosition != nullptr) {
    *newPosition = open->position;
  }
  return 0;
}

int32_t MemoryFileSystem::QueryMaxFileSize(const host::PathChar *,
                                           uint64_t &size) {
  // On a failing status size keeps the caller's value.
  if (queryStatus >= 0) {
    size = largestFile;
  }
  return queryStatus;
}

int MemoryFileSystem::MultiByteToWide(uint32_t codePage, uint32_t flags,
                                      const char *text, int bytes,
                                      host::WideChar *out, int outUnits) {
  // Text conversion involves no file state, so it goes to the platform's own services.
  return host::PlatformFiles().MultiByteToWide(codePage, flags, text, bytes,
                                               out, outUnits);
}

int MemoryFileSystem::WideToMultiByte(uint32_t codePage, uint32_t flags,
                                      const host::WideChar *text, int units,
                                      char *out, int outBytes) {
  return host::PlatformFiles().WideToMultiByte(codePage, flags, text, units,
                                               out, outBytes);
}

} // namespace sandrel::test
