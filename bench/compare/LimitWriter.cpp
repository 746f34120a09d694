// The limit: the library's finished file, byte for byte, written front to
// back through a 1 MiB user buffer with no layout work at all. Small chunks
// are copied into the buffer, which goes out in whole, aligned 1 MiB
// writes; from 128 KiB on, a chunk's bytes go out without a copy, the
// buffer filled up to the next 64 KiB boundary and sent with the aligned
// middle in one writev, the tail buffered (aligned so, ext4 takes large
// writes fastest; on tmpfs it makes no difference). The header region and
// everything behind the last chunk (the indexes) are taken from the library's
// file before the clock starts.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/uio.h>
#include <unistd.h>

#include "Workload.h"

namespace sandrel::bench {
namespace {

constexpr size_t kBufferBytes = size_t{1} << 20;
constexpr size_t kStraightFrom = size_t{128} << 10;
constexpr uint64_t kAlignment = size_t{64} << 10;
constexpr uint64_t kPage = 4096;

uint32_t Le32(const std::vector<uint8_t> &bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

/// The file's bytes in front of the first data chunk and behind the last.
bool ReadFrame(const Workload &work, std::vector<uint8_t> &front,
               std::vector<uint8_t> &back, std::string &error) {
  std::ifstream in(work.reference, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(in.tellg());
  // The 'movi' list is the first RIFF's first list of that type; its first
  // child is the first data chunk.
  uint64_t at = 12;
  for (;;) {
    std::vector<uint8_t> header(12);
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char *>(header.data()), 12);
    if (!in) {
      error = "no 'movi' list in the reference file";
      return false;
    }
    if (Le32(header, 0) == 0x5453494C && Le32(header, 8) == 0x69766F6D) {
      break;
    }
    const uint32_t length = Le32(header, 4);
    at += 8 + uint64_t{length} + (length & 1);
  }
  const uint64_t firstChunk = at + 12;
  const uint64_t chunkSpan =
      8 + uint64_t{work.chunkBytes} + (work.chunkBytes & 1);
  const uint64_t lastEnd = firstChunk + work.chunks * chunkSpan;
  if (lastEnd > size) {
    error = "the reference file is shorter than its chunks";
    return false;
  }
  front.resize(static_cast<size_t>(firstChunk));
  in.seekg(0);
  in.read(reinterpret_cast<char *>(front.data()),
          static_cast<std::streamsize>(front.size()));
  back.resize(static_cast<size_t>(size - lastEnd));
  in.seekg(static_cast<std::streamoff>(lastEnd));
  in.read(reinterpret_cast<char *>(back.data()),
          static_cast<std::streamsize>(back.size()));
  if (!in) {
    error = "cannot read the reference file";
    return false;
  }
  return true;
}

class UserBuffer {
public:
  explicit UserBuffer(int descriptor)
      : descriptor_(descriptor),
        storage_(
            static_cast<uint8_t *>(std::aligned_alloc(kPage, kBufferBytes))) {}
  ~UserBuffer() { std::free(storage_); }
  UserBuffer(const UserBuffer &) = delete;
  UserBuffer &operator=(const UserBuffer &) = delete;

  bool Put(const uint8_t *bytes, size_t count) {
    while (count > 0) {
      const size_t take = std::min(count, kBufferBytes - length_);
      std::memcpy(storage_ + length_, bytes, take);
      length_ += take;
      bytes += take;
      count -= take;
      if (length_ == kBufferBytes && !Send(nullptr, 0)) {
        return false;
      }
    }
    return true;
  }

  /// A large block: the buffer up to an alignment boundary, then the
  /// aligned middle straight from the caller's bytes, then the tail
  /// buffered.
  bool PutLarge(const uint8_t *bytes, size_t count) {
    const uint64_t end = offset_ + length_;
    const size_t head = std::min<size_t>(
        count,
        static_cast<size_t>((kAlignment - end % kAlignment) % kAlignment));
    if (!Put(bytes, head)) {
      return false;
    }
    bytes += head;
    count -= head;
    const size_t middle = count - count % kAlignment;
    return Send(bytes, middle) && Put(bytes + middle, count - middle);
  }

  bool Finish() { return Send(nullptr, 0); }

private:
  /// Writes the buffer and then extra (possibly none) in one system call
  /// where the system takes it all.
  bool Send(const uint8_t *extra, size_t extraCount) {
    iovec vector[2] = {{storage_, length_},
                       {const_cast<uint8_t *>(extra), extraCount}};
    int first = 0;
    while (first < 2) {
      if (vector[first].iov_len == 0) {
        ++first;
        continue;
      }
      const ssize_t n = writev(descriptor_, vector + first, 2 - first);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      auto left = static_cast<size_t>(n);
      while (left > 0) {
        const size_t take = std::min(left, vector[first].iov_len);
        vector[first].iov_base =
            static_cast<uint8_t *>(vector[first].iov_base) + take;
        vector[first].iov_len -= take;
        left -= take;
        if (vector[first].iov_len == 0) {
          ++first;
        }
      }
    }
    offset_ += length_ + extraCount;
    length_ = 0;
    return true;
  }

  int descriptor_;
  uint8_t *storage_;
  size_t length_ = 0;
  uint64_t offset_ = 0; ///< file offset of the buffer's first byte
};

} // namespace

RunResult RunLimit(const Workload &work) {
  RunResult run;
  std::vector<uint8_t> front;
  std::vector<uint8_t> back;
  if (!ReadFrame(work, front, back, run.error)) {
    return run;
  }
  const std::vector<uint8_t> data = Payload(work.chunkBytes);
  constexpr uint8_t kPad = 0;
  const bool odd = (work.chunkBytes & 1) != 0;
  const bool large = work.chunkBytes >= kStraightFrom;

  const Stopwatch stopwatch;
  const int descriptor =
      open(work.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    run.error = "cannot create the file";
    return run;
  }
  bool ok = true;
  {
    UserBuffer buffer(descriptor);
    ok = buffer.Put(front.data(), front.size());
    for (uint64_t i = 0; ok && i < work.chunks; ++i) {
      const uint32_t header[2] = {StreamOf(work.layout, i) == 0 ? 0x63643030u
                                                                : 0x62773130u,
                                  work.chunkBytes};
      ok = buffer.Put(reinterpret_cast<const uint8_t *>(header), 8) &&
           (large ? buffer.PutLarge(data.data(), data.size())
                  : buffer.Put(data.data(), data.size())) &&
           (!odd || buffer.Put(&kPad, 1));
    }
    ok = ok && buffer.Put(back.data(), back.size()) && buffer.Finish();
  }
  ok = close(descriptor) == 0 && ok;
  stopwatch.Stop(run);
  run.ok = ok;
  if (!ok) {
    run.error = "write failed";
  }
  return run;
}

} // namespace sandrel::bench
