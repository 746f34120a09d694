// The one file interface of the library: a file written and read at
// absolute offsets.
//
// Every operation names the offset it works at, so a file keeps no position
// its user depends on: the writer and the repair reckon positions
// themselves, and the same calls give the same file whichever layer carries
// them out and whenever it does. The platform implements it once per
// operating system (platform/posix, platform/win32, opened through
// FileSystem.h); output/ puts layers of its own in front of one (a write
// buffer, a write-behind queue) that take the same calls; the tests put
// theirs underneath (files in memory, failures of any call, a journal of
// every write).
//
// Using a file:
//
//   std::unique_ptr<platform::File> file = files.Create(path);
//   if (!file || !file->Write(0, header, 8) || !file->Sync()) { ... }
//   file->Close();   // also when something failed: releases the file
//
// A write, truncation, flush, sync or close that fails has recorded why in
// the calling thread's error record (ErrorRecord.h) when it returns false;
// callers only decide what it means. Reads, sizes and reservations leave
// the system's error of the failed call for their callers to record.
// A file that loses bytes it had taken (a buffer whose flush failed) fails
// every later write, Flush, Sync and Close, so the loss cannot go
// unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sandrel::platform {

/// What File::Reserve did.
enum class Room {
  kReserved,    ///< the volume holds room for the whole range
  kRefused,     ///< the volume lacks the room, or the file may not grow so far
  kUnsupported, ///< the file system cannot reserve room; nothing changed
};

/// Two files are the same when their identities are equal, whatever paths
/// name them (a device and inode, a volume serial and file ID).
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity &) const = default;
};

/// A run of bytes of a gathered write.
struct Piece {
  const void *data;
  size_t length;
};

class File {
public:
  virtual ~File() = default;

  /// Writes the pieces one after another from offset on; the file grows as
  /// needed, and bytes between its end and offset read as zero. True when
  /// every byte was taken; *written (when given) receives how many were,
  /// counted from the first piece's start, on failure as well.
  virtual bool WriteGathered(uint64_t offset, std::span<const Piece> pieces,
                             uint64_t *written = nullptr) = 0;

  /// Writes count bytes at offset: WriteGathered of one piece.
  bool Write(uint64_t offset, const void *data, size_t count) {
    const Piece piece{data, count};
    return WriteGathered(offset, {&piece, 1});
  }

  /// Reads exactly length bytes at offset; false when the file holds fewer.
  /// A layer that holds written bytes back reads them as written.
  virtual bool Read(uint64_t offset, void *out, size_t length) = 0;

  /// The file's size, bytes held back by a layer included.
  virtual bool Size(uint64_t &size) = 0;

  /// Makes end the end of the file: the bytes behind it are dropped (or,
  /// when end lies past the end, zeros added). The room reserved past end
  /// is given back with them.
  virtual bool Truncate(uint64_t end) = 0;

  /// Makes the volume hold room for the bytes [offset, offset + length) of
  /// the file without changing its size, so that writes into the range
  /// cannot fail for want of space. A range held already costs nothing
  /// more. On kRefused part of the range may be held.
  virtual Room Reserve(uint64_t offset, uint64_t length) = 0;

  /// True when Reserve may be called from another thread while this file's
  /// other operations run on theirs (it touches nothing they use), so that
  /// a queue in front need not wait for them.
  virtual bool ReservesAlongside() const { return false; }

  /// The bytes [offset, offset + length), never written, are to read as
  /// zero: a file leaves them as they are (a hole, where the file system
  /// has them); a buffer in front sends what it holds rather than fill the
  /// gap with zeros. Nothing to do for a file without a layer in front.
  virtual bool LeaveHole(uint64_t offset, uint64_t length) {
    (void)offset;
    (void)length;
    return true;
  }

  /// Whether a data chunk of count bytes (its header, data and pad byte)
  /// written at offset now would stay held back with everything a layer
  /// in front holds now: none of it would reach the system yet. A file
  /// without such a layer: false.
  virtual bool Holds(uint64_t offset, uint64_t count) const {
    (void)offset;
    (void)count;
    return false;
  }

  /// Writes count bytes at offset, which lie apart from the bytes a layer
  /// in front holds back, ahead of those: the system has them when the
  /// call returns, and the held bytes still follow. A file without such a
  /// layer makes a Write.
  virtual bool WriteAhead(uint64_t offset, const void *data, size_t count) {
    return Write(offset, data, count);
  }

  /// Bytes the volume still gives this file (room it holds past its end
  /// included); false when it cannot tell.
  virtual bool FreeSpace(uint64_t &bytes) {
    (void)bytes;
    return false;
  }

  /// What tells this file from every other one on the machine; false when
  /// it cannot tell.
  virtual bool Identity(FileIdentity &identity) {
    (void)identity;
    return false;
  }

  /// Hands every byte written so far to the operating system, so that it
  /// outlives the process (not a power cut). False when held bytes could
  /// not be written.
  virtual bool Flush() { return true; }

  /// Bytes written that a layer still holds back from the operating system.
  virtual uint64_t Held() const { return 0; }

  /// Makes every byte written so far durable: held bytes go to the system
  /// first, then the system writes what it caches of the file to the
  /// device (fdatasync, FlushFileBuffers). False on failure.
  virtual bool Sync() = 0;

  /// Sends what is still held and releases the file; the file takes no
  /// further call. False when held bytes could not be written or the
  /// system's close failed; the file is released either way.
  virtual bool Close() = 0;
};

} // namespace sandrel::platform
