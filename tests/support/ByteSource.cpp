/*
 * Reads byte ranges of a file on disk at given offsets, all or nothing in its result. The
 * constructor opens the file and notes its size once, and reads are checked against that size, so
 * bytes appended later are out of reach.
 */
#include "support/ByteSource.h"

#include <cstring>
#include <iterator>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace sandrel::test {

DiskFile::DiskFile(const std::filesystem::path &path) {
#if defined(_WIN32)
  file_ = _wfopen(path.c_str(), L"rb");
#else
  file_ = std::fopen(path.c_str(), "rb");
#endif
  if (file_ == nullptr)
    return;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  size_ = error ? 0 : static_cast<uint64_t>(size);
}

DiskFile::~DiskFile() {
  if (file_ != nullptr)
    std::fclose(file_);
}

bool DiskFile::Read(uint64_t offset, void *out, size_t length) const {
  auto *bytes = static_cast<uint8_t *>(out);
  std::memset(bytes, 0, length);
  // Subtracting from size_ keeps the test from overflowing, as offset + length could; an empty
  // read exactly at the end passes.
  if (file_ == nullptr || offset > size_ || length > size_ - offset) {
    return false;
  }
#if defined(_WIN32)
  // No pread here: the stream is positioned for each read.
  if (_fseeki64(file_, static_cast<long long>(offset), SEEK_SET) != 0) {
    return false;
  }
  return std::fread(bytes, 1, length, file_) == length;
#else
  // pread leaves the stream's own position alone, so reads never interfere.
  const int descriptor = fileno(file_);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(descriptor, bytes + done, length - done,
                            static_cast<off_t>(offset + done));
    // Zero means the file ended early, for instance cut since it was opened; bytes already read
    // stay in out.
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
#endif
}

} // namespace sandrel::test
