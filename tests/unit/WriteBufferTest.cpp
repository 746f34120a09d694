// The write buffer of the POSIX file layer: the same random writes, tells
// and seeks applied to the buffered layer and to a plain model of a file
// must leave the same bytes and positions; lost bytes are always reported;
// and a whole AVI file comes out byte for byte as through unbuffered files.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

#include "output/BufferedFile.h"
#include "output/WriteBuffer.h"
#include "platform/HostServices.h"
#include "support/HandleCalls.h"
#include "support/AviFixtures.h"
#include "support/MemoryFiles.h"
#include "support/TestFiles.h"

namespace sandrel::test {
namespace {

using output::BufferedFile;
using output::WriteBuffer;
using output::WriteClock;
using WritePiece = platform::Piece;

/// The file behind a buffer, as these tests see it: writes only.
class WriteSink : public platform::File {
public:
  bool Read(uint64_t, void *, size_t) override { return false; }
  bool Size(uint64_t &) override { return false; }
  bool Truncate(uint64_t) override { return false; }
  platform::Room Reserve(uint64_t, uint64_t) override {
    return platform::Room::kUnsupported;
  }
  bool Sync() override { return true; }
  bool Close() override { return true; }
};

/// A data chunk in one step, as a writer writes it: its 8-byte header,
/// count bytes and, with writePad, a zero pad byte behind an odd count;
/// the position ends behind the pad byte either way.
bool PutChunk(WriteBuffer &buffer, uint64_t at, const void *header,
              const void *data, uint32_t count, bool writePad) {
  static constexpr uint8_t kPad = 0;
  const bool pad = writePad && (count & 1) != 0;
  const platform::Piece pieces[] = {{header, 8}, {data, count}, {&kPad, 1}};
  if (!buffer.PutPieces(at, {pieces, pad ? 3u : 2u})) {
    return false;
  }
  return pad || (count & 1) == 0 || buffer.Seek(1, true);
}

constexpr uint64_t kGiB = uint64_t{1} << 30;

/// What a file holds after a sequence of writes and seeks, kept the plain
/// way: every byte from base on, and the position.
struct ModelFile {
  uint64_t base = 0;
  std::vector<uint8_t> bytes; ///< bytes from base on; never written ones 0
  uint64_t position = 0;

  uint64_t End() const { return base + bytes.size(); }
  void Write(const uint8_t *data, size_t count) {
    if (count == 0) {
      return; // a file does not grow by a write of nothing
    }
    const auto at = static_cast<size_t>(position - base);
    if (at + count > bytes.size()) {
      bytes.resize(at + count, 0);
    }
    std::copy(data, data + count, bytes.begin() + static_cast<ptrdiff_t>(at));
    position += count;
  }
};

/// A sink that keeps what reaches it, counts its calls, and can be told to
/// stop after a number of bytes (once, or for good).
class MemorySink final : public WriteSink {
public:
  explicit MemorySink(uint64_t base = 0) : base_(base) {}

  bool WriteGathered(uint64_t offset, std::span<const WritePiece> pieces,
                     uint64_t *written) override {
    ++calls;
    uint64_t done = 0;
    bool ok = true;
    for (const WritePiece &piece : pieces) {
      for (size_t i = 0; i < piece.length; ++i) {
        if (budget == 0) {
          ok = false;
          break;
        }
        --budget;
        const auto at = static_cast<size_t>(offset + done - base_);
        if (at >= bytes.size()) {
          bytes.resize(at + 1, 0);
        }
        bytes[at] = static_cast<const uint8_t *>(piece.data)[i];
        ++done;
      }
      if (!ok) {
        break;
      }
    }
    if (!ok && failOnce) {
      budget = UINT64_MAX;
    }
    if (written != nullptr) {
      *written = done;
    }
    return ok;
  }

  std::vector<uint8_t> bytes; ///< bytes from base on
  size_t calls = 0;
  uint64_t budget = UINT64_MAX; ///< bytes accepted before writes fail
  bool failOnce = false;        ///< after a failure, accept everything again

private:
  uint64_t base_;
};

/// The file under test, as the differential driver sees it.
class Subject {
public:
  virtual ~Subject() = default;
  virtual bool Write(const uint8_t *data, uint32_t count) = 0;
  virtual bool Seek(int64_t distance, bool fromCurrent) = 0;
  virtual uint64_t Tell() = 0;
  /// A data chunk at the position in one step, as a writer writes it: its
  /// 8-byte header, count bytes and, with writePad, a zero pad byte behind
  /// an odd count; the position ends behind the pad byte either way.
  virtual bool Chunk(const uint8_t *header, const uint8_t *data, uint32_t count,
                     bool writePad) = 0;
  /// Finishes the file; returns its size and the bytes from base on.
  virtual std::vector<uint8_t> Finish(uint64_t base, uint64_t &size) = 0;
};

/// A real file through the platform's file services.
class RealFileSubject final : public Subject {
public:
  RealFileSubject()
      : file_(host::PlatformFiles().CreateOutputFile(
            ToHostPath(path_).c_str(), host::kAccessReadWrite, host::kShareRead,
            host::kCreateAlways, host::kAttributeNormal)) {}
  ~RealFileSubject() override {
    if (file_ != INVALID_HANDLE_VALUE) {
      host::PlatformFiles().CloseFile(file_);
    }
  }
  bool Opened() const { return file_ != INVALID_HANDLE_VALUE; }

  bool Write(const uint8_t *data, uint32_t count) override {
    uint32_t transferred = 0;
    return host::PlatformFiles().WriteBytes(file_, data, count, &transferred) &&
           transferred == count;
  }
  bool Seek(int64_t distance, bool fromCurrent) override {
    return host::PlatformFiles().SeekFile64(file_, &distance, nullptr,
                                            fromCurrent
                                                ? host::kSeekFromCurrent
                                                : host::kSeekFromStart) == 0;
  }
  uint64_t Tell() override {
    uint64_t position = UINT64_MAX;
    EXPECT_EQ(host::PlatformFiles().SeekFile64(file_, nullptr, &position,
                                               host::kSeekFromCurrent),
              0);
    return position;
  }
  bool Chunk(const uint8_t *header, const uint8_t *data, uint32_t count,
             bool writePad) override {
    // The pieces through the handle; the pad byte passed over is a seek.
    static constexpr uint8_t kPad = 0;
    return Write(header, 8) && Write(data, count) &&
           (writePad ? (count & 1) == 0 || Write(&kPad, 1)
                     : Seek(static_cast<int64_t>(count & 1), true));
  }
  std::vector<uint8_t> Finish(uint64_t base, uint64_t &size) override {
    EXPECT_TRUE(host::PlatformFiles().CloseFile(file_));
    file_ = INVALID_HANDLE_VALUE;
    size = std::filesystem::file_size(path_);
    std::vector<uint8_t> bytes(size > base ? static_cast<size_t>(size - base)
                                           : 0);
    const int descriptor = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0);
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n =
          pread(descriptor, bytes.data() + got, bytes.size() - got,
                static_cast<off_t>(base + got));
      if (n <= 0) {
        break;
      }
      got += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, bytes.size());
    if (base > 0) {
      uint8_t before[16] = {1};
      EXPECT_EQ(pread(descriptor, before, sizeof before,
                      static_cast<off_t>(base - sizeof before)),
                static_cast<ssize_t>(sizeof before));
      EXPECT_TRUE(std::all_of(std::begin(before), std::end(before),
                              [](uint8_t b) { return b == 0; }))
          << "the gap below the first write reads as zero";
    }
    close(descriptor);
    return bytes;
  }

private:
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "differential.bin";
  host::Handle file_;
};

/// A WriteBuffer of any capacity in front of a memory sink.
class BufferSubject final : public Subject {
public:
  BufferSubject(size_t capacity, size_t straightFrom, uint64_t base)
      : sink_(base), buffer_(sink_, capacity, straightFrom) {}
  bool Write(const uint8_t *data, uint32_t count) override {
    uint32_t transferred = 0;
    return buffer_.Write(data, count, &transferred) && transferred == count;
  }
  bool Seek(int64_t distance, bool fromCurrent) override {
    return buffer_.Seek(distance, fromCurrent);
  }
  uint64_t Tell() override { return buffer_.Position(); }
  bool Chunk(const uint8_t *header, const uint8_t *data, uint32_t count,
             bool writePad) override {
    const uint64_t at = buffer_.Position();
    if (PutChunk(buffer_, at, header, data, count, writePad)) {
      return true;
    }
    // What the buffer does not take in one step goes in its pieces.
    static constexpr uint8_t kPad = 0;
    return Write(header, 8) && Write(data, count) &&
           (writePad ? (count & 1) == 0 || Write(&kPad, 1)
                     : Seek(static_cast<int64_t>(count & 1), true));
  }
  std::vector<uint8_t> Finish(uint64_t base, uint64_t &size) override {
    EXPECT_TRUE(buffer_.Flush());
    size = base + sink_.bytes.size();
    return sink_.bytes;
  }

private:
  MemorySink sink_;
  WriteBuffer buffer_;
};

/// The buffer's sizes: its capacity and the writes that bypass it.
struct BufferShape {
  size_t capacity;
  size_t straightFrom;
};

/// Applies the same random operations to subject and model, comparing the
/// position after each, then the finished file. Sizes scale with the
/// buffer's, so that writes fall inside, across and beyond it, and gaps
/// past the end are filled in memory or left to the file.
void RunDifferential(Subject &subject, uint64_t base, BufferShape shape,
                     unsigned seed, int operations) {
  const size_t capacity = shape.capacity;
  const size_t straight = std::min(shape.straightFrom, capacity);
  std::mt19937_64 random(seed);
  auto between = [&](uint64_t low, uint64_t high) {
    return std::uniform_int_distribution<uint64_t>(low, high)(random);
  };
  ModelFile model;
  model.base = base;
  model.position = base;
  ASSERT_TRUE(subject.Seek(static_cast<int64_t>(base), false));
  std::vector<uint8_t> data(capacity * 3);

  for (int step = 0; step < operations; ++step) {
    const uint64_t kind = between(0, 99);
    std::string what;
    if (kind < 55) {
      // A write: mostly small, some large enough to fill the buffer soon,
      // a few that bypass it or exceed it.
      uint64_t count = kind < 35
                           ? between(1, std::max<size_t>(straight / 64, 8))
                       : kind < 46 ? between(straight / 4, straight - 1)
                       : kind < 50 ? between(straight, straight * 5 / 2)
                       : kind < 51 ? between(capacity, capacity * 2)
                                   : between(0, 16);
      for (uint64_t i = 0; i < count; ++i) {
        data[i] = static_cast<uint8_t>(random());
      }
      what = "write of " + std::to_string(count);
      // Now and then the 8 bytes in front of a write are patched after it,
      // as a chunk's header is, whether the write sent them or not.
      const bool patchAfter = model.position >= base + 8 && between(0, 2) == 0;
      uint8_t patch[8];
      const uint64_t header = model.position - 8;
      if (patchAfter) {
        for (uint8_t &byte : patch) {
          byte = static_cast<uint8_t>(random());
        }
        what += " with a patch after it";
      }
      ASSERT_TRUE(subject.Write(data.data(), static_cast<uint32_t>(count)))
          << what;
      model.Write(data.data(), count);
      const uint64_t outcome = between(0, 3);
      if (patchAfter && outcome < 3) {
        if (outcome == 2) {
          patch[3] ^= 0x40;
        }
        const uint64_t resume = model.position;
        ASSERT_TRUE(subject.Seek(static_cast<int64_t>(header), false)) << what;
        ASSERT_TRUE(subject.Write(patch, 8)) << what;
        ASSERT_TRUE(subject.Seek(static_cast<int64_t>(resume), false)) << what;
        model.position = header;
        model.Write(patch, 8);
        model.position = resume;
      }
    } else if (kind < 65) {
      // A header patch: back a little, 8 bytes, and forward again.
      const uint64_t back =
          between(0, std::min<uint64_t>(model.position - base, capacity));
      const uint64_t resume = model.position;
      const uint64_t header = model.position - back;
      for (int i = 0; i < 8; ++i) {
        data[i] = static_cast<uint8_t>(random());
      }
      what = "patch " + std::to_string(back) + " back";
      ASSERT_TRUE(subject.Seek(static_cast<int64_t>(header), false)) << what;
      ASSERT_TRUE(subject.Write(data.data(), 8)) << what;
      model.position = header;
      model.Write(data.data(), 8);
      const auto forward =
          static_cast<int64_t>(resume) - static_cast<int64_t>(model.position);
      if (forward >= 0) {
        ASSERT_TRUE(subject.Seek(forward, true)) << what;
        model.position = resume;
      }
    } else if (kind < 75) {
      const uint64_t target = between(base, model.End());
      what = "seek to " + std::to_string(target);
      ASSERT_TRUE(subject.Seek(static_cast<int64_t>(target), false)) << what;
      model.position = target;
    } else if (kind < 85) {
      const uint64_t distance = between(0, capacity / 4 + 1);
      what = "skip " + std::to_string(distance);
      ASSERT_TRUE(subject.Seek(static_cast<int64_t>(distance), true)) << what;
      model.position += distance;
    } else if (kind < 90) {
      const uint64_t target =
          model.End() +
          between(1, std::max<uint64_t>(capacity / 2,
                                        2 * WriteBuffer::kMaxZeroFill));
      what = "seek past the end to " + std::to_string(target);
      ASSERT_TRUE(subject.Seek(static_cast<int64_t>(target), false)) << what;
      model.position = target;
    } else if (kind < 97) {
      // A data chunk in one step: mostly small, some that do not fit the
      // run or bypass the buffer; odd ones with the pad byte written or
      // passed over.
      const uint64_t count =
          kind < 95 ? between(0, std::max<size_t>(straight / 16, 8))
                    : between(straight / 2, straight * 2);
      uint8_t header[8];
      for (uint8_t &byte : header) {
        byte = static_cast<uint8_t>(random());
      }
      for (uint64_t i = 0; i < count; ++i) {
        data[i] = static_cast<uint8_t>(random());
      }
      const bool writePad = between(0, 1) == 0;
      what = "chunk of " + std::to_string(count) +
             (writePad ? ", pad written" : ", pad passed over");
      ASSERT_TRUE(subject.Chunk(header, data.data(),
                                static_cast<uint32_t>(count), writePad))
          << what;
      model.Write(header, 8);
      model.Write(data.data(), count);
      if ((count & 1) != 0) {
        static constexpr uint8_t kPad = 0;
        if (writePad) {
          model.Write(&kPad, 1);
        } else {
          model.position += 1;
        }
      }
    } else {
      what = "tell";
    }
    ASSERT_EQ(subject.Tell(), model.position)
        << "step " << step << ", " << what;
  }

  uint64_t size = 0;
  const std::vector<uint8_t> bytes = subject.Finish(base, size);
  ASSERT_EQ(size, model.End());
  ASSERT_EQ(bytes.size(), model.bytes.size());
  const auto mismatch =
      std::mismatch(bytes.begin(), bytes.end(), model.bytes.begin());
  EXPECT_TRUE(mismatch.first == bytes.end())
      << "first difference at file offset "
      << base + static_cast<uint64_t>(mismatch.first - bytes.begin());
}

struct DifferentialCase {
  const char *name;
  uint64_t base; ///< where the writes start
  unsigned seed;
};

const DifferentialCase kDifferentialCases[] = {
    {"from the start", 0, 1},
    {"from the start, another sequence", 0, 2},
    {"beyond 4 GiB, unaligned", 5 * kGiB + 3, 3},
};

TEST(WriteBufferDifferential, RealFileMatchesTheModel) {
  for (const DifferentialCase &c : kDifferentialCases) {
    SCOPED_TRACE(c.name);
    RealFileSubject subject;
    ASSERT_TRUE(subject.Opened());
    RunDifferential(
        subject, c.base,
        {BufferedFile::kBufferBytes, BufferedFile::kStraightWriteBytes}, c.seed,
        600);
  }
}

TEST(WriteBufferDifferential, SmallBufferMatchesTheModel) {
  // A small capacity crosses the buffer's edges thousands of times.
  // From two pages on, runs keep their page offset and large writes align.
  const BufferShape shapes[] = {{64, SIZE_MAX}, {4096, SIZE_MAX},
                                {4096, 512},    {8192, SIZE_MAX},
                                {16384, 2048},  {65536, 12289}};
  for (const BufferShape &shape : shapes) {
    for (const DifferentialCase &c : kDifferentialCases) {
      SCOPED_TRACE(std::string(c.name) + ", capacity " +
                   std::to_string(shape.capacity) + ", straight from " +
                   std::to_string(shape.straightFrom));
      BufferSubject subject(shape.capacity, shape.straightFrom, c.base);
      RunDifferential(subject, c.base, shape, c.seed, 4000);
    }
  }
}

/// One data chunk with its header patched afterwards: header, data, back
/// to the header, the final header, forward past the chunk.
void WriteChunkWithPatch(WriteBuffer &buffer,
                         const std::vector<uint8_t> &data) {
  const uint64_t header = buffer.Position();
  const uint32_t provisional[2] = {0x63643030, 0};
  const auto size = static_cast<uint32_t>(data.size());
  const uint32_t final[2] = {0x63643030, size};
  uint32_t transferred = 0;
  ASSERT_TRUE(buffer.Write(provisional, 8, &transferred));
  ASSERT_TRUE(buffer.Write(data.data(), size, &transferred));
  ASSERT_EQ(buffer.Position(), header + 8 + size);
  ASSERT_TRUE(buffer.Seek(static_cast<int64_t>(header), false));
  ASSERT_TRUE(buffer.Write(final, 8, &transferred));
  ASSERT_TRUE(buffer.Seek(size + (size & 1), true));
}

/// One data chunk the way the writer writes it: the header with its final
/// size, the data, and a zero pad byte behind an odd size.
void WriteWholeChunk(WriteBuffer &buffer, const std::vector<uint8_t> &data) {
  const auto size = static_cast<uint32_t>(data.size());
  const uint32_t header[2] = {0x63643030, size};
  const uint8_t pad = 0;
  uint32_t transferred = 0;
  ASSERT_TRUE(buffer.Write(header, 8, &transferred));
  ASSERT_TRUE(buffer.WriteContinuing(data.data(), size, &transferred));
  if ((size & 1) != 0) {
    ASSERT_TRUE(buffer.Write(&pad, 1, &transferred));
  }
}

/// A sink that keeps what reaches it and where each call started and ended.
class RecordingSink final : public WriteSink {
public:
  bool WriteGathered(uint64_t offset, std::span<const WritePiece> pieces,
                     uint64_t *written) override {
    uint64_t at = offset;
    for (const WritePiece &piece : pieces) {
      if (at + piece.length > bytes.size()) {
        bytes.resize(static_cast<size_t>(at + piece.length), 0);
      }
      const auto *data = static_cast<const uint8_t *>(piece.data);
      std::copy(data, data + piece.length,
                bytes.begin() + static_cast<ptrdiff_t>(at));
      at += piece.length;
    }
    calls.push_back({offset, at});
    if (written != nullptr) {
      *written = at - offset;
    }
    return true;
  }
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint64_t, uint64_t>> calls; ///< [from, to)
};

TEST(WriteBufferCalls, ChunksInsideTheBufferCostNoWrites) {
  constexpr size_t kCapacity = 64 * 1024;
  MemorySink sink;
  WriteBuffer buffer(sink, kCapacity);
  const std::vector<uint8_t> small(1001, 0x5A);
  // Each chunk takes 8 + 1001 + 1 (pad) bytes.
  int chunks = 0;
  while (buffer.Position() + 8 + small.size() <= kCapacity) {
    WriteChunkWithPatch(buffer, small);
    ++chunks;
  }
  EXPECT_GT(chunks, 60);
  EXPECT_EQ(sink.calls, 0u) << "headers patched inside the buffer";
  ASSERT_TRUE(buffer.Flush());
  EXPECT_EQ(sink.calls, 1u);
  uint32_t header[2] = {};
  std::memcpy(header, sink.bytes.data(), 8);
  EXPECT_EQ(header[1], small.size());
}

// Chunks that fill the buffer, written as the writer writes them: each
// full buffer is one call ending on a multiple of the buffer's size, the
// chunk that does not fit split across it.
TEST(WriteBufferCalls, FullBuffersGoOutWholeAndAligned) {
  constexpr size_t kCapacity = size_t{1} << 20;
  RecordingSink sink;
  WriteBuffer buffer(sink, kCapacity, size_t{64} << 10);
  const std::vector<uint8_t> data(16384 + 2, 0x42);
  ASSERT_TRUE(buffer.Seek(7180, false)); // where the first data chunk lies
  constexpr int kChunks = 300;           // about 4.7 buffers
  for (int i = 0; i < kChunks; ++i) {
    WriteWholeChunk(buffer, data);
  }
  ASSERT_TRUE(buffer.Flush());
  const uint64_t end = 7180 + kChunks * uint64_t{8 + data.size()};
  ASSERT_EQ(sink.calls.size(), end / kCapacity + 1);
  for (size_t i = 0; i + 1 < sink.calls.size(); ++i) {
    EXPECT_EQ(sink.calls[i].second % kCapacity, 0u) << i;
    if (i > 0) {
      EXPECT_EQ(sink.calls[i].second - sink.calls[i].first, kCapacity) << i;
    }
  }
  EXPECT_EQ(sink.calls.back().second, end);
  for (uint64_t at = 7180; at < end; at += 8 + data.size()) {
    uint32_t header[2] = {};
    std::memcpy(header, sink.bytes.data() + at, 8);
    ASSERT_EQ(header[1], data.size()) << "chunk at " << at;
  }
}

TEST(WriteBufferCalls, LargeChunksGoOutAlignedWithTheirHeaders) {
  constexpr size_t kCapacity = size_t{1} << 20;
  constexpr size_t kStraight = size_t{64} << 10;
  const uint32_t sizes[] = {262144, 200001, 131072, 1048576 + 7, 140000};
  std::vector<uint8_t> data(2 << 20);
  std::mt19937 random(3);
  for (uint8_t &byte : data) {
    byte = static_cast<uint8_t>(random());
  }
  RecordingSink sink;
  WriteBuffer buffer(sink, kCapacity, kStraight);
  const std::vector<uint8_t> small(300, 0x11);
  WriteWholeChunk(buffer, small); // leaves the run unaligned
  for (const uint32_t size : sizes) {
    WriteWholeChunk(buffer,
                    std::vector<uint8_t>(data.begin(), data.begin() + size));
  }
  ASSERT_TRUE(buffer.Flush());
  ASSERT_EQ(sink.calls.size(), std::size(sizes) + 1)
      << "one call per chunk, one for the last tail";
  for (size_t i = 0; i + 1 < sink.calls.size(); ++i) {
    EXPECT_EQ(sink.calls[i].first % WriteBuffer::kStraightAlignment, 0u) << i;
    EXPECT_EQ(sink.calls[i].second % WriteBuffer::kStraightAlignment, 0u) << i;
  }
  const std::vector<uint8_t> &file = sink.bytes;
  uint64_t at = 8 + 300;
  for (const uint32_t size : sizes) {
    uint32_t header[2] = {};
    std::memcpy(header, file.data() + at, 8);
    EXPECT_EQ(header[1], size) << "the final header reached the file";
    at += 8 + size + (size & 1);
  }
  EXPECT_EQ(file.size(), at);
}

TEST(WriteBufferCalls, WithoutMemoryEveryWriteGoesStraightThrough) {
  MemorySink sink;
  WriteBuffer buffer(sink, 0);
  uint32_t transferred = 0;
  ASSERT_TRUE(buffer.Write("abc", 3, &transferred));
  EXPECT_EQ(sink.calls, 1u);
  ASSERT_TRUE(buffer.Seek(1, false));
  ASSERT_TRUE(buffer.Write("X", 1, &transferred));
  EXPECT_EQ(sink.calls, 2u);
  EXPECT_EQ(buffer.Pending(), 0u);
  EXPECT_EQ(sink.bytes, (std::vector<uint8_t>{'a', 'X', 'c'}));
}

TEST(WriteBufferSeek, OutOfRangeTargetsFailAndLeaveThePosition) {
  MemorySink sink;
  WriteBuffer buffer(sink, 16);
  ASSERT_TRUE(buffer.Seek(100, false));
  struct Case {
    int64_t distance;
    bool fromCurrent;
  };
  const Case refused[] = {
      {-1, false},
      {-101, true},
      {INT64_MIN, true},
      {INT64_MAX - 99, true},
  };
  for (const Case &c : refused) {
    EXPECT_FALSE(buffer.Seek(c.distance, c.fromCurrent)) << c.distance;
    EXPECT_EQ(buffer.Position(), 100u);
  }
  EXPECT_TRUE(buffer.Seek(INT64_MAX - 100, true));
  EXPECT_EQ(buffer.Position(), WriteBuffer::kMaxPosition);
  uint32_t transferred = 7;
  EXPECT_FALSE(buffer.Write("a", 1, &transferred))
      << "no byte past the largest offset";
  EXPECT_EQ(transferred, 0u);
}

// What a failing sink does to a write or a flush, and to the calls after.
TEST(WriteBufferFailures, LostBytesAreReportedAndNeverSucceedLater) {
  constexpr size_t kCapacity = 16;
  struct Case {
    const char *name;
    size_t pending;  ///< bytes buffered (successfully) first
    int64_t seekTo;  ///< where the next write starts; -1: where it is
    uint32_t count;  ///< bytes of the next write; 0: Flush instead
    uint64_t budget; ///< bytes the sink takes before failing once
    bool ok;         ///< result of the write or Flush
    uint32_t transferred;
    uint64_t position; ///< position afterwards
    bool lost;         ///< earlier bytes were lost: everything fails from now
    size_t reached;    ///< bytes in the sink afterwards
  };
  const Case cases[] = {
      {"held bytes lost by the write that sends them", 10, 100, 4, 3, false, 0,
       100, true, 3},
      {"held bytes lost at Flush", 10, -1, 0, 5, false, 0, 10, true, 5},
      {"held bytes sent by the write that needs the room", 10, 100, 4,
       UINT64_MAX, true, 4, 104, false, 10},
      {"large write partly written", 0, -1, 40, 25, false, 25, 25, false, 25},
      {"large write after held bytes: held part lost", 10, -1, 40, 6, false, 0,
       10, true, 6},
      {"large write after held bytes: its own part short", 10, -1, 40, 30,
       false, 20, 30, false, 30},
      {"large write elsewhere: held bytes lost first", 10, 200, 40, 4, false, 0,
       200, true, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    WriteBuffer buffer(sink, kCapacity);
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<uint8_t>(i + 1);
    }
    uint32_t transferred = 0;
    ASSERT_TRUE(buffer.Write(bytes.data(), static_cast<uint32_t>(c.pending),
                             &transferred));
    ASSERT_EQ(sink.calls, 0u);
    if (c.seekTo >= 0) {
      ASSERT_TRUE(buffer.Seek(c.seekTo, false));
    }
    sink.budget = c.budget;
    sink.failOnce = true;
    bool ok = false;
    transferred = 99;
    if (c.count == 0) {
      ok = buffer.Flush();
      transferred = 0;
    } else {
      ok = buffer.Write(bytes.data(), c.count, &transferred);
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(transferred, c.transferred);
    EXPECT_EQ(buffer.Position(), c.position);
    EXPECT_EQ(buffer.Failed(), c.lost);
    // The sink holds exactly the prefix that was reported, from offset 0.
    const size_t inSink =
        static_cast<size_t>(std::count_if(sink.bytes.begin(), sink.bytes.end(),
                                          [](uint8_t b) { return b != 0; }));
    EXPECT_EQ(inSink, c.reached);

    // The sink works again; only a loss keeps failing.
    const bool later = buffer.Write(bytes.data(), 1, &transferred);
    EXPECT_EQ(later, !c.lost);
    EXPECT_EQ(buffer.Flush(), !c.lost);
  }
}

/// A clock that moves only when the test moves it.
class ManualClock final : public WriteClock {
public:
  uint64_t Nanoseconds() const override { return now; }
  void SetMilliseconds(uint64_t ms) { now = kStart + ms * 1'000'000; }
  uint64_t now = kStart;

private:
  static constexpr uint64_t kStart = uint64_t{7} << 40; // not 0
};

// Pending bytes wait at most about a second: the first write that comes a
// second after the oldest of them sends them on, before its own bytes.
TEST(WriteBufferTimeBound, BytesWaitNoLongerThanASecond) {
  constexpr size_t kCapacity = 4096;
  struct Step {
    uint64_t atMs;  ///< clock reading of the write, in milliseconds
    int64_t seekTo; ///< where it writes; -1: at the position
    uint32_t count;
    size_t calls;   ///< sink calls so far, after the write
    size_t pending; ///< bytes held afterwards
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a write one second after the first pending byte sends the run",
       {{0, -1, 100, 0, 100},
        {999, -1, 10, 0, 110},
        {1000, -1, 10, 1, 10},
        {1001, -1, 10, 1, 20}}},
      {"the age is the oldest byte's, not the latest write's",
       {{0, -1, 10, 0, 10},
        {400, -1, 10, 0, 20},
        {800, -1, 10, 0, 30},
        {1200, -1, 10, 1, 10}}},
      {"the new run's age starts at the write that opens it",
       {{0, -1, 10, 0, 10},
        {1500, -1, 10, 1, 10},
        {2499, -1, 10, 1, 20},
        {2500, -1, 10, 2, 10}}},
      {"a patch of held bytes adds nothing to wait; the next growing write "
       "sends them",
       {{0, -1, 100, 0, 100}, {5000, 0, 8, 0, 100}, {5000, 100, 1, 1, 1}}},
      {"a write a little past the end grows the run and reads the clock",
       {{0, -1, 10, 0, 10}, {1000, 15, 4, 1, 4}}},
      {"a full buffer leaves at once, whatever the time",
       {{0, -1, 4000, 0, 4000}, {1, -1, 200, 1, 200}}},
      {"a write elsewhere sends the run at once, as before",
       {{0, -1, 10, 0, 10}, {1, 5000, 10, 1, 10}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    ManualClock clock;
    WriteBuffer buffer(sink, kCapacity, SIZE_MAX, clock);
    ModelFile model;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      clock.SetMilliseconds(step.atMs);
      if (step.seekTo >= 0) {
        ASSERT_TRUE(buffer.Seek(step.seekTo, false));
        model.position = static_cast<uint64_t>(step.seekTo);
      }
      std::vector<uint8_t> bytes(step.count);
      for (size_t k = 0; k < bytes.size(); ++k) {
        bytes[k] = static_cast<uint8_t>(i * 31 + k + 1);
      }
      uint32_t transferred = 0;
      ASSERT_TRUE(buffer.Write(bytes.data(), step.count, &transferred));
      model.Write(bytes.data(), bytes.size());
      EXPECT_EQ(sink.calls, step.calls);
      EXPECT_EQ(buffer.Pending(), step.pending);
      // What has left is the file as written so far, up to the held run.
      ASSERT_LE(sink.bytes.size(), model.bytes.size());
      EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(),
                             model.bytes.begin()));
    }
    ASSERT_TRUE(buffer.Flush());
    EXPECT_EQ(sink.bytes, model.bytes);
  }
}

// A chunk copied in one step keeps the bound: within the second it joins
// the run; after it, the buffer leaves it to the writes of its pieces,
// which send the run first.
TEST(WriteBufferTimeBound, AChunkInOneStepKeepsTheSecond) {
  MemorySink sink;
  ManualClock clock;
  WriteBuffer buffer(sink, 4096, SIZE_MAX, clock);
  const uint8_t header[8] = {'0', '0', 'd', 'c', 21, 0, 0, 0};
  uint8_t data[21];
  for (uint8_t &byte : data) {
    byte = 0xAB;
  }
  uint32_t transferred = 0;
  clock.SetMilliseconds(0);
  ASSERT_TRUE(buffer.Write(data, 10, &transferred));
  clock.SetMilliseconds(999);
  ASSERT_TRUE(PutChunk(buffer, 10, header, data, 21, false));
  EXPECT_EQ(buffer.Position(), 40u) << "behind the pad byte passed over";
  // Behind the pad byte passed over, which reads as zero.
  ASSERT_TRUE(PutChunk(buffer, 40, header, data, 4, false));
  EXPECT_EQ(sink.calls, 0u);
  EXPECT_EQ(buffer.Pending(), 52u);
  clock.SetMilliseconds(1000);
  EXPECT_FALSE(PutChunk(buffer, 52, header, data, 4, false));
  EXPECT_EQ(buffer.Pending(), 52u) << "a refused chunk changes nothing";
  ASSERT_TRUE(buffer.Flush());
  ASSERT_EQ(sink.bytes.size(), 52u);
  EXPECT_EQ(sink.bytes[39], 0) << "the pad byte";
  EXPECT_EQ(sink.bytes[40], '0');
}

// WouldTakeChunk says what PutChunk would do, doing nothing.
TEST(WriteBufferTimeBound, ChunksTheRunWouldTake) {
  MemorySink sink;
  ManualClock clock;
  WriteBuffer buffer(sink, 4096, SIZE_MAX, clock);
  const uint8_t header[8] = {'0', '0', 'd', 'c', 4, 0, 0, 0};
  const std::vector<uint8_t> bytes(8192, 0xAB);
  const uint8_t *data = bytes.data();
  uint32_t transferred = 0;
  clock.SetMilliseconds(0);
  EXPECT_FALSE(buffer.WouldTakeChunk(0, 4)) << "no run yet";
  ASSERT_TRUE(buffer.Write(data, 100, &transferred));
  ASSERT_TRUE(buffer.Flush());
  ASSERT_TRUE(buffer.Write(data, 10, &transferred)); // run [100, 110)
  struct Case {
    uint64_t offset;
    uint32_t count;
    uint64_t milliseconds;
  };
  const Case cases[] = {{110, 4, 0},    {110, 3, 999}, {111, 4, 0},
                        {112, 4, 0},    {90, 4, 0},    {110, 4000, 0},
                        {110, 4, 1000}, {104, 2, 1000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.count) +
                 " at " + std::to_string(c.milliseconds));
    clock.SetMilliseconds(c.milliseconds);
    const bool would = buffer.WouldTakeChunk(c.offset, c.count);
    const size_t pending = buffer.Pending();
    EXPECT_EQ(sink.calls, 1u);
    EXPECT_EQ(PutChunk(buffer, c.offset, header, data, c.count, true), would);
    if (would) { // back to the run as it was, for the next case
      ASSERT_TRUE(buffer.Flush());
      ASSERT_TRUE(buffer.Seek(100, false));
      sink.calls = 1;
      clock.SetMilliseconds(0);
      ASSERT_TRUE(buffer.Write(data, 10, &transferred));
    } else {
      EXPECT_EQ(buffer.Pending(), pending);
    }
  }
}

// WriteApart puts bytes before the run into the file at once and leaves
// the run pending, and refuses bytes that touch the run or pass the file's
// end.
TEST(WriteBufferTimeBound, BytesWrittenAheadOfTheRun) {
  MemorySink sink;
  ManualClock clock;
  WriteBuffer buffer(sink, 4096, SIZE_MAX, clock);
  const uint8_t data[100] = {0xAB};
  uint32_t transferred = 0;
  clock.SetMilliseconds(0);
  ASSERT_TRUE(buffer.Write(data, 100, &transferred));
  ASSERT_TRUE(buffer.Flush());
  ASSERT_TRUE(buffer.Write(data, 10, &transferred)); // run [100, 110)
  const uint8_t ahead[4] = {1, 2, 3, 4};
  bool ok = false;
  EXPECT_FALSE(buffer.WriteApart(98, ahead, 4, &ok)) << "touches the run";
  EXPECT_FALSE(buffer.WriteApart(108, ahead, 4, &ok)) << "inside the run";
  EXPECT_FALSE(buffer.WriteApart(110, ahead, 4, &ok)) << "past the file";
  ASSERT_TRUE(buffer.WriteApart(20, ahead, 4, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(sink.calls, 2u);
  EXPECT_EQ(buffer.Pending(), 10u) << "the run stays pending";
  EXPECT_EQ(buffer.Position(), 110u);
  EXPECT_EQ(sink.bytes[21], 2);
  ASSERT_TRUE(buffer.Flush());
  EXPECT_EQ(sink.bytes.size(), 110u);
}

TEST(WriteBufferTimeBound, ALateRunThatCannotBeWrittenFailsTheWrite) {
  MemorySink sink;
  ManualClock clock;
  WriteBuffer buffer(sink, 4096, SIZE_MAX, clock);
  uint32_t transferred = 0;
  ASSERT_TRUE(buffer.Write("abcdef", 6, &transferred));
  sink.budget = 2;
  clock.SetMilliseconds(1000);
  transferred = 99;
  EXPECT_FALSE(buffer.Write("gh", 2, &transferred));
  EXPECT_EQ(transferred, 0u);
  EXPECT_EQ(buffer.Position(), 6u);
  EXPECT_TRUE(buffer.Failed()) << "the lost bytes keep every call failing";
  sink.budget = UINT64_MAX;
  EXPECT_FALSE(buffer.Write("gh", 2, &transferred));
  EXPECT_FALSE(buffer.Flush());
}

// A write that continues the run past its room fills the run and sends it;
// what a failing sink does to it.
TEST(WriteBufferFailures, WriteAcrossAFullBufferThatCannotBeSent) {
  struct Case {
    const char *name;
    uint64_t budget; ///< bytes the sink takes before failing once
    bool ok;
    uint32_t transferred;
    uint64_t position;
    bool lost;
  };
  const Case cases[] = {
      {"sent whole", UINT64_MAX, true, 1000, 9000, false},
      {"earlier bytes short: lost", 100, false, 0, 8000, true},
      {"its own first part short", 8100, false, 100, 8100, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    WriteBuffer buffer(sink, 8192);
    const std::vector<uint8_t> bytes(9000, 0x77);
    uint32_t transferred = 0;
    ASSERT_TRUE(buffer.Write(bytes.data(), 8000, &transferred));
    sink.budget = c.budget;
    sink.failOnce = true;
    EXPECT_EQ(buffer.Write(bytes.data(), 1000, &transferred), c.ok);
    EXPECT_EQ(transferred, c.transferred);
    EXPECT_EQ(buffer.Position(), c.position);
    EXPECT_EQ(buffer.Failed(), c.lost);
    EXPECT_EQ(buffer.Flush(), !c.lost);
    if (!c.lost) {
      EXPECT_EQ(sink.bytes.size(), c.position);
    }
  }
}

// The buffer's bytes cannot reach a real file: closing reports it, and the
// handle is released all the same.
TEST(WriteBufferFailures, CloseReportsBytesThatCannotBeWritten) {
  TempDir dir;
  const auto path = dir / "limited.bin";
  host::FileServices &files = host::PlatformFiles();
  host::Handle file = files.CreateOutputFile(
      ToHostPath(path).c_str(), host::kAccessReadWrite, host::kShareRead,
      host::kCreateAlways, host::kAttributeNormal);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::vector<uint8_t> bytes(4096, 0x33);
  uint32_t transferred = 0;
  ASSERT_TRUE(files.WriteBytes(file, bytes.data(), 4096, &transferred));
  EXPECT_EQ(transferred, 4096u);

  // With a file size limit of 1 KiB the held 4 KiB cannot all be written.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit lowered = saved;
  lowered.rlim_cur = 1024;
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  const bool closed = files.CloseFile(file);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(closed);
  EXPECT_EQ(std::filesystem::file_size(path), 1024u);
}

/// Writes a file of a few hundred chunks of mixed sizes (odd ones, with pad
/// bytes passed over; some beyond the buffer's capacity) with two streams
/// and a marker through the file services in force.
void WriteMixedFile(const HostPath &path, uint32_t mainFlags) {
  Sandrel writer;
  const MainAVIHeader header = MainHeader(0, mainFlags);
  ASSERT_EQ(writer.Open(path.c_str(), &header), 0);
  const AVIStreamHeader video = VideoHeader();
  const BITMAPINFOHEADER bitmap = Bitmap(64, 48);
  ASSERT_EQ(writer.AddStream(nullptr, &video, &bitmap, sizeof bitmap), 0);
  const AVIStreamHeader audio = AudioHeader();
  const WAVEFORMATEX wave = Pcm();
  ASSERT_EQ(writer.AddStream(nullptr, &audio, &wave, sizeof wave), 0);
  writer.AddMarker(40, 0, "chapter", "comment", nullptr, nullptr);

  std::mt19937 random(7);
  std::vector<uint8_t> data(3 * BufferedFile::kBufferBytes);
  for (uint8_t &byte : data) {
    byte = static_cast<uint8_t>(random());
  }
  for (int frame = 0; frame < 300; ++frame) {
    const bool key = frame % 25 == 0;
    const uint32_t videoSize =
        frame % 97 == 3 ? static_cast<uint32_t>(data.size() - frame)
        : key           ? 60001 + frame
                        : 1 + static_cast<uint32_t>(random() % 20000);
    const uint32_t audioSize = 4 * (1 + static_cast<uint32_t>(random() % 2000));
    ASSERT_EQ(writer.Write(0, data.data() + frame, videoSize, 0x6364,
                           key ? AVIIF_KEYFRAME : 0),
              0)
        << frame;
    ASSERT_EQ(writer.Write(1, data.data() + 2 * frame, audioSize, 0x6277, 0), 0)
        << frame;
  }
  ASSERT_EQ(writer.Close(300, 0), 0);
}

std::vector<uint8_t> ReadWhole(const std::filesystem::path &path) {
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(descriptor, 0);
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(descriptor, bytes.data() + got, bytes.size() - got);
    if (n <= 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(descriptor);
  EXPECT_EQ(got, bytes.size());
  return bytes;
}

TEST(WriteBufferAviFile, SameBytesAsThroughUnbufferedFiles) {
  for (const uint32_t flags :
       {uint32_t{0}, uint32_t{AVIF_ISINTERLEAVED | AVIF_HASINDEX}}) {
    SCOPED_TRACE(flags);
    TempDir dir;
    const auto onDisk = dir / "buffered.avi";
    WriteMixedFile(ToHostPath(onDisk), flags);
    const std::vector<uint8_t> buffered = ReadWhole(onDisk);

    // The in-memory files store every byte as it is written, at once.
    MemoryFileSystem memory;
    ASSERT_GE(host::PlatformFiles().QueryMaxFileSize(
                  ToHostPath(dir.path()).c_str(), memory.largestFile),
              0)
        << "both files get the same segment limits";
    const HostPath inMemory = u"memory.avi";
    {
      ScopedFiles files(memory);
      WriteMixedFile(inMemory, flags);
    }
    const auto file = memory.FileAt(inMemory);
    ASSERT_TRUE(file);
    std::vector<uint8_t> reference(static_cast<size_t>(file->Size()));
    ASSERT_TRUE(file->Read(0, reference.data(), reference.size()));

    ASSERT_GT(buffered.size(), 3 * BufferedFile::kBufferBytes);
    ASSERT_EQ(buffered.size(), reference.size());
    const auto mismatch =
        std::mismatch(buffered.begin(), buffered.end(), reference.begin());
    EXPECT_TRUE(mismatch.first == buffered.end())
        << "first difference at offset " << (mismatch.first - buffered.begin());
  }
}

} // namespace
} // namespace sandrel::test
#endif
