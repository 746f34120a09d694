// A write buffer in front of a file (WriteBuffer.h), taking the file's own
// calls: small positioned writes collect in memory and reach the file in
// few large ones, a chunk lands in the buffer in one copy (a gathered write
// of its header, data and pad byte), and a rewrite of a chunk header still
// held is a copy over it. Every platform's files get one in front of them
// when a writer writes them (and a handle of the chunk routines on POSIX).
//
// Failures are recorded in the calling thread's error record as the file's
// own failures are, naming the write that met them.
#pragma once

#include <memory>

#include "../platform/File.h"
#include "WriteBuffer.h"

namespace sandrel::output {

class BufferedFile final : public platform::File {
public:
  /// Bytes the buffer holds back before they go to the file.
  static constexpr size_t kBufferBytes = size_t{1} << 20;
  /// Writes from this size on go straight to the file.
  static constexpr size_t kStraightWriteBytes = size_t{64} << 10;

  /// A buffer in front of file, which it owns and which must start empty:
  /// the buffer knows where the file ends because every byte of it is
  /// written through the buffer.
  explicit BufferedFile(std::unique_ptr<platform::File> file,
                        size_t capacity = kBufferBytes,
                        size_t straightFrom = kStraightWriteBytes,
                        const WriteClock &clock = CoarseMonotonicClock())
      : owned_(std::move(file)), file_(*owned_),
        buffer_(file_, capacity, straightFrom, clock) {}

  bool WriteGathered(uint64_t offset, std::span<const platform::Piece> pieces,
                     uint64_t *written = nullptr) override {
    // The usual chunk lands in the pending run in one copy, with at most
    // one reading of the clock; anything else (a full run, a large chunk,
    // a run that has waited its time) takes the writes of its pieces.
    if (buffer_.PutPieces(offset, pieces)) {
      clockRead_ = false;
      if (written != nullptr) {
        uint64_t total = 0;
        for (const platform::Piece &piece : pieces) {
          total += piece.length;
        }
        *written = total;
      }
      return true;
    }
    return WritePieces(offset, pieces, written);
  }
  bool Read(uint64_t offset, void *out, size_t length) override;
  bool Size(uint64_t &size) override;
  bool Truncate(uint64_t end) override;
  /// Goes to the file at once: a reservation touches no byte held.
  platform::Room Reserve(uint64_t offset, uint64_t length) override {
    return file_.Reserve(offset, length);
  }
  bool ReservesAlongside() const override { return file_.ReservesAlongside(); }
  bool FreeSpace(uint64_t &bytes) override { return file_.FreeSpace(bytes); }
  bool Identity(platform::FileIdentity &identity) override {
    return file_.Identity(identity);
  }
  /// Sends what the buffer holds, so that no zero fill of the buffer's
  /// covers the hole.
  bool LeaveHole(uint64_t offset, uint64_t length) override;
  bool Holds(uint64_t offset, uint64_t count) const override {
    return buffer_.WouldTakeChunk(offset, count);
  }
  /// Bytes apart from the pending run and inside the file go to the file at
  /// once, the run staying pending; others take the buffer's way (the run
  /// goes first).
  bool WriteAhead(uint64_t offset, const void *data, size_t count) override;
  bool Flush() override;
  uint64_t Held() const override { return buffer_.Pending(); }
  bool Sync() override;
  /// Sends what is held and closes the file behind.
  bool Close() override;

  const WriteBuffer &Buffer() const { return buffer_; }

private:
  bool WritePieces(uint64_t offset, std::span<const platform::Piece> pieces,
                   uint64_t *written);
  bool WriteOne(uint64_t offset, const void *data, uint32_t count,
                uint32_t *transferred);

  std::unique_ptr<platform::File> owned_;
  platform::File &file_;
  WriteBuffer buffer_;
  /// The previous write read the buffer's clock, and ended where the next
  /// may continue it at once.
  bool clockRead_ = false;
};

} // namespace sandrel::output
