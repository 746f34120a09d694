/*
 * Writes a list of memory pieces back to back at an absolute offset, in gathered writes of at most
 * eight pieces, until all bytes are out or a write fails. The pair piece and skip marks the first
 * unwritten byte, while done advances the file offset and is reported on success and failure
 * alike.
 */
#include "DescriptorSink.h"

#include <cerrno>
#include <sys/types.h>
#include <sys/uio.h>

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace sandrel::host::posix {

bool DescriptorSink::WriteAt(uint64_t offset,
                             std::span<const WritePiece> pieces,
                             uint64_t *written) {
  constexpr size_t kVectorLength = 8;
  uint64_t done = 0;
  size_t piece = 0;
  size_t skip = 0; // bytes of pieces[piece] already written
  for (;;) {
    // Steps over empty pieces too, so the batch starts with at least one byte and a result of 0
    // below means no progress.
    while (piece < pieces.size() && skip == pieces[piece].length) {
      ++piece;
      skip = 0;
    }
    if (piece == pieces.size()) {
      *written = done;
      return true;
    }
    iovec vector[kVectorLength];
    int used = 0;
    for (size_t i = piece; i < pieces.size() && used < int{kVectorLength};
         ++i) {
      const size_t from = i == piece ? skip : 0;
      vector[used].iov_base = const_cast<uint8_t *>(pieces[i].data + from);
      vector[used].iov_len = pieces[i].length - from;
      ++used;
    }
    const ssize_t result =
        pwritev(descriptor_, vector, used, static_cast<off_t>(offset + done));
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result <= 0) {
      *written = done;
      return false;
    }
    done += static_cast<uint64_t>(result);
    auto left = static_cast<size_t>(result);
    // Pieces of 8 and 100 bytes with 50 written: the first is used up, and skip becomes 42 in the
    // second.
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

} // namespace sandrel::host::posix
