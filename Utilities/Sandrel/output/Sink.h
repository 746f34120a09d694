// Where a writer's bytes go: the one interface through which the writer
// reaches its file once it is open.
//
// Every operation names its file offset, so a sink keeps no position the
// writer depends on: the writer reckons positions itself, and the same
// calls give the same file whichever sink carries them out and whenever it
// does. Implementations: the synchronous sinks, which have made the file
// calls (or put the bytes in a buffer that makes them) when an operation
// returns (ServicesSink.h; the POSIX file's buffer, platform/posix), and
// the write-behind sink, which copies the operation into a bounded queue
// that a thread of its own carries out in order (WriteBehindSink.h).
#pragma once

#include <cstdint>

#include "../platform/HostServices.h"

namespace sandrel::output {

class Sink {
public:
  virtual ~Sink() = default;

  /// Writes count bytes at offset. False unless all of them were taken.
  virtual bool Write(uint64_t offset, const void *data, uint32_t count) = 0;

  /// Writes a data chunk at offset: its 8-byte header, count bytes of data
  /// and, with writePad, the zero pad byte behind an odd count (else the
  /// pad byte is passed over). The same as the Write calls of those pieces
  /// in turn, which is what a sink without a step of its own makes; a sink
  /// that holds the bytes in memory copies the chunk in one step. False
  /// unless all of it was taken.
  virtual bool WriteChunk(uint64_t offset, const uint8_t (&header)[8],
                          const void *data, uint32_t count, bool writePad) {
    static constexpr uint8_t kPad = 0;
    return Write(offset, header, 8) && Write(offset + 8, data, count) &&
           (!writePad || (count & 1) == 0 ||
            Write(offset + 8 + count, &kPad, 1));
  }

  /// Whether a data chunk of count bytes written at offset now would stay
  /// held back with everything held now: none of it would reach the
  /// operating system yet. A sink that holds nothing back: false.
  virtual bool Holds(uint64_t offset, uint32_t count) const {
    static_cast<void>(offset);
    static_cast<void>(count);
    return false;
  }

  /// Writes count bytes at offset, which lie apart from the bytes the sink
  /// holds back, ahead of those: the operating system has them when the
  /// call returns, and the held bytes still follow. A sink that holds
  /// nothing back makes a Write. False unless all of them were taken.
  virtual bool WriteAhead(uint64_t offset, const void *data, uint32_t count) {
    return Write(offset, data, count);
  }

  /// Rewrites the 8 bytes of a chunk header written earlier at offset (its
  /// id and its final size). False on failure.
  virtual bool Patch(uint64_t offset, const uint8_t (&header)[8]) = 0;

  /// Makes end the end of the file: the bytes behind it are dropped.
  virtual bool Truncate(uint64_t end) = 0;

  /// Makes the volume set aside room for the file up to end, without
  /// changing the file's size, so that later writes below end do not fail
  /// for want of space: kReserved, kRefused (the room cannot be had; the
  /// system's error says why) or kUnsupported (the file system sets no room
  /// aside; writes find it as the file grows). A sink asks the system only
  /// for the room past what it reserved before (and did not truncate).
  virtual host::Room Reserve(uint64_t end) = 0;

  /// The bytes from from up to to need no room set aside: they are left
  /// unwritten (a hole on file systems with sparse files), so once the room
  /// held reaches from, later reservations begin at to. A sink that cannot
  /// skip ignores the call and reserves them with the rest.
  virtual void SkipRoom(uint64_t from, uint64_t to) {
    static_cast<void>(from);
    static_cast<void>(to);
  }

  /// True when Reserve may be called from another thread while the sink's
  /// other operations run on theirs (it touches nothing they use), so that
  /// a sink in front of this one need not wait for them.
  virtual bool ReservesAlongside() const { return false; }

  /// Hands every byte written so far to the operating system, so that it
  /// outlives the process (not a power cut). False when held bytes could
  /// not be written.
  virtual bool HandOver() = 0;

  /// Sends every byte written so far to the file and makes the file
  /// durable. False on failure.
  virtual bool Sync() = 0;

  /// Bytes written through the sink that it still holds back from the
  /// operating system (in a buffer or a queue).
  virtual uint64_t Held() const = 0;

  /// Sends what is still held and closes the file; the sink takes no
  /// further call. False when held bytes could not be written or the close
  /// failed; the file is closed either way.
  virtual bool Close() = 0;
};

} // namespace sandrel::output
