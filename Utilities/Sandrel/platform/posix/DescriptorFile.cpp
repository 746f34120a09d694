/*
 * Carries out a file's operations on one owned descriptor, at absolute offsets, so the
 * descriptor's own file position is neither used nor moved. Writing, truncating, reserving,
 * syncing and closing first clear the system error, so that an error left by an earlier call is
 * not taken for theirs. Failures of writing, truncating, syncing and closing then go to the error
 * record, while reading and the queries just return false. Close gives up the descriptor, so the
 * other operations must come before it.
 */
#include "DescriptorFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "../ErrorRecord.h"
#include "RoomAndSync.h"

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace sandrel::platform::posix {

// Closes the descriptor only if Close has not already done so; an error at this point is dropped,
// so a caller who needs the result must call Close.
DescriptorFile::~DescriptorFile() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
}

bool DescriptorFile::WriteGathered(uint64_t offset,
                                   std::span<const Piece> pieces,
                                   uint64_t *written) {
  constexpr size_t kVectorLength = 8;
  errors::ClearSystemError();
  uint64_t done = 0;
  size_t piece = 0;
  size_t skip = 0; // bytes of pieces[piece] already written
  for (;;) {
    // Steps over finished and empty pieces, so the vector built below starts with at least one
    // byte to write. A result of 0 therefore means no progress and ends the loop as a failure
    // instead of repeating forever.
    while (piece < pieces.size() && skip == pieces[piece].length) {
      ++piece;
      skip = 0;
    }
    if (piece == pieces.size()) {
      if (written != nullptr) {
        *written = done;
      }
      return true;
    }
    iovec vector[kVectorLength];
    int used = 0;
    // One call takes at most eight pieces; further ones wait for the next round. Only the first
    // can be partly written and start at skip.
    for (size_t i = piece; i < pieces.size() && used < int{kVectorLength};
         ++i) {
      const size_t from = i == piece ? skip : 0;
      vector[used].iov_base = const_cast<uint8_t *>(
          static_cast<const uint8_t *>(pieces[i].data) + from);
      vector[used].iov_len = pieces[i].length - from;
      ++used;
    }
    const ssize_t result =
        pwritev(descriptor_, vector, used, static_cast<off_t>(offset + done));
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result <= 0) {
      // On failure the caller still learns how many leading bytes reached the file.
      if (written != nullptr) {
        *written = done;
      }
      uint64_t total = 0;
      for (const Piece &each : pieces) {
        total += each.length;
      }
      return errors::WriteRefused(static_cast<uint32_t>(total - done),
                                  offset + done, false);
    }
    done += static_cast<uint64_t>(result);
    // A call may write less than asked, so the position moves on by what was taken. With pieces of
    // 8 and 100 bytes and a result of 50, the first uses up 8 and the other 42 become skip, so the
    // next call starts at byte 42 of the second piece.
    auto left = static_cast<size_t>(result);
    while (left > 0) {
      const size_t rest = pieces[piece].length - skip;
      if (left < rest) {
        skip += left;
        left = 0;
      } else {
        left -= rest;
        ++piece;
        skip = 0;
      }
    }
  }
}

bool DescriptorFile::Read(uint64_t offset, void *out, size_t length) {
  auto *bytes = static_cast<char *>(out);
  while (length > 0) {
    const ssize_t got =
        ::pread(descriptor_, bytes, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // The end of the file before length bytes counts as failure too; out may then be partly
    // filled.
    if (got <= 0) {
      return false;
    }
    bytes += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool DescriptorFile::Size(uint64_t &size) {
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0) {
    return false;
  }
  size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool DescriptorFile::Truncate(uint64_t end) {
  errors::ClearSystemError();
  // A larger value would turn negative as the signed off_t.
  if (end > uint64_t{INT64_MAX}) {
    errno = EFBIG;
    return errors::TruncateRefused();
  }
  int result = 0;
  do {
    result = ftruncate(descriptor_, static_cast<off_t>(end));
  } while (result != 0 && errno == EINTR);
  return result == 0 || errors::TruncateRefused();
}

Room DescriptorFile::Reserve(uint64_t offset, uint64_t length) {
  // The room is set aside without changing the file's size, so the file
  // ends where its bytes end whatever was reserved.
  errors::ClearSystemError();
  if (costlyReservation_ < 0) {
    costlyReservation_ =
        host::posix::ReservationCostsAPage(descriptor_) ? 1 : 0;
  }
  // With a length of 1 MiB, 257 MiB must be free to skip the call. FreeBytes gives 0 when it
  // cannot tell, which leads to the real reservation.
  if (costlyReservation_ != 0 && host::posix::FreeBytes(descriptor_) >=
                                     host::posix::kAmpleFreeBytes + length) {
    // Reserving on tmpfs takes about as long as writing the pages: while
    // the volume has ample room, the room found is taken as held.
    return Room::kReserved;
  }
  return host::posix::ReserveRoom(descriptor_, offset, length);
}

bool DescriptorFile::FreeSpace(uint64_t &bytes) {
  struct statvfs info {};
  if (::fstatvfs(descriptor_, &info) != 0) {
    return false;
  }
  bytes = static_cast<uint64_t>(info.f_bavail) *
          static_cast<uint64_t>(info.f_frsize);
  // Blocks the file holds past its end (room a writer reserved ahead and
  // did not give back) take the writes behind the end as well.
  struct stat file {};
  if (::fstat(descriptor_, &file) == 0 && file.st_size >= 0) {
    const auto held = static_cast<uint64_t>(file.st_blocks) * 512;
    // The size is rounded up to whole 4096-byte pages before comparing. A size of 5000 uses 8192;
    // with 40 blocks of 512 the file holds 20480, so 12288 bytes are added. A sparse file can hold
    // less than its size and adds nothing.
    const uint64_t used =
        (static_cast<uint64_t>(file.st_size) + 4095) / 4096 * 4096;
    bytes += held > used ? held - used : 0;
  }
  return true;
}

bool DescriptorFile::Identity(FileIdentity &identity) {
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0) {
    return false;
  }
  identity.volume = static_cast<uint64_t>(info.st_dev);
  identity.file = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool DescriptorFile::Sync() {
  errors::ClearSystemError();
  return host::posix::SyncData(descriptor_) || errors::SyncRefused();
}

bool DescriptorFile::Close() {
  errors::ClearSystemError();
  const int descriptor = descriptor_;
  // Forgotten before the call, so the destructor cannot close the same number again after the
  // system has given it to another file.
  descriptor_ = -1;
  // The descriptor is released even when close reports an error.
  return ::close(descriptor) == 0 || errors::CloseRefused();
}

} // namespace sandrel::platform::posix
