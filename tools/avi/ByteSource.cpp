/*
 * Reads byte ranges of a regular file through a small cache of blocks. The constructor opens the
 * file and notes its size once, or leaves an error code; Read checks each range against that size,
 * sends long requests straight to ReadFile and serves short ones from blocks that Load fetches.
 * The const methods still change the cache, its clock and the read counter without a lock, so
 * threads must not share an object unguarded.
 */
#include "avi/ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sandrel::avi {

FileSource::FileSource(const std::filesystem::path &path) {
#if defined(_WIN32)
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) {
    openError_ = ENOENT;
    return;
  }
  if (std::filesystem::is_directory(status)) {
    openError_ = EISDIR;
    return;
  }
  if (!std::filesystem::is_regular_file(status)) {
    openError_ = EINVAL;
    return;
  }
  std::FILE *file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) {
    // Falls back to EACCES so that a failed open never leaves a zero code.
    openError_ = errno != 0 ? errno : EACCES;
    return;
  }
  file_ = file;
  const auto size = std::filesystem::file_size(path, error);
  size_ = error ? 0 : static_cast<uint64_t>(size);
#else
  // Opened without blocking: opening a FIFO for reading waits for a writer,
  // and whether the path names a regular file is known only once it is open.
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor_ < 0) {
    openError_ = errno;
    return;
  }
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode)) {
    // When fstat itself fails, info is still zeroed, so the code is EINVAL.
    openError_ = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(descriptor_);
    // Keeps the destructor from closing the descriptor a second time.
    descriptor_ = -1;
    return;
  }
  const int flags = ::fcntl(descriptor_, F_GETFL);
  if (flags >= 0)
    ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK);
  size_ = static_cast<uint64_t>(info.st_size);
#endif
  // Reached only on success; after any early return Read refuses every request.
  open_ = true;
}

FileSource::~FileSource() {
#if defined(_WIN32)
  if (file_ != nullptr)
    std::fclose(static_cast<std::FILE *>(file_));
#else
  if (descriptor_ >= 0)
    ::close(descriptor_);
#endif
}

bool FileSource::ReadFile(uint64_t offset, uint8_t *out, size_t length) const {
  ++readCalls_;
#if defined(_WIN32)
  auto *file = static_cast<std::FILE *>(file_);
  // No positioned read here: the stream is positioned for each read.
  if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0)
    return false;
  return std::fread(out, 1, length, file) == length;
#else
  // pread may deliver less than asked: if 60 of 100 bytes arrive, the next call asks for 40 at
  // offset + 60. A result of 0 means the file ended early, which counts as failure.
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(descriptor_, out + done, length - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
    if (done < length)
      ++readCalls_;
  }
  return true;
#endif
}

// Returns the cached block or replaces the least recently used one. start must be a multiple of
// kBlockSize below size_, or the length would wrap. The pointer holds only until the next Load.
const FileSource::Block *FileSource::Load(uint64_t start) const {
  Block *victim = &blocks_[0];
  for (Block &block : blocks_) {
    if (block.start == start) {
      block.used = ++clock_;
      return &block;
    }
    if (block.used < victim->used)
      victim = &block;
  }
  if (!victim->bytes)
    victim->bytes = std::make_unique<uint8_t[]>(kBlockSize);
  const auto length =
      static_cast<size_t>(std::min<uint64_t>(kBlockSize, size_ - start));
  // The buffer is about to be overwritten; if the read fails, the block must not still match its
  // old start.
  victim->start = UINT64_MAX;
  if (!ReadFile(start, victim->bytes.get(), length))
    return nullptr;
  victim->start = start;
  victim->length = length;
  victim->used = ++clock_;
  return victim;
}

bool FileSource::Read(uint64_t offset, void *out, size_t length) const {
  auto *bytes = static_cast<uint8_t *>(out);
  // An empty read may lie exactly at the end of the file, and out is not touched.
  if (length == 0)
    return open_ && offset <= size_;
  std::memset(bytes, 0, length);
  // Comparing with size_ - offset avoids overflow in offset + length, and needs offset checked
  // first.
  if (!open_ || offset > size_ || length > size_ - offset)
    return false;
  if (length >= kBlockSize)
    return ReadFile(offset, bytes, length);
  size_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    const uint64_t start = at - at % kBlockSize;
    const Block *block = Load(start);
    if (block == nullptr)
      return false;
    const auto inBlock = static_cast<size_t>(at - start);
    // A short read can straddle two blocks: with 4096-byte blocks, 16 bytes at 4090 are copied as
    // 6 and then 10.
    const size_t n = std::min(length - done, block->length - inBlock);
    std::memcpy(bytes + done, block->bytes.get() + inBlock, n);
    done += n;
  }
  return true;
}

} // namespace sandrel::avi
