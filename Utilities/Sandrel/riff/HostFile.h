// The four forms of seek and the checked write on a file handle, as the
// chunk routines and the writer use them.
//
// The free functions go through the services in force on every call. The
// chunk routines, which make several calls per chunk, take one of two call
// sets instead, chosen once per routine: ServiceCalls, the services in
// force looked up once, or, while the platform's own POSIX services are in
// force, BufferCalls on the handle's write buffer itself, which turns tells
// and seeks into arithmetic and header patches inside the buffer into a
// copy. Both make the same changes to the file and the position and give
// the same results; services put in force (by tests, say) see every call.
#pragma once

#include <cstdint>

#include "../platform/HostServices.h"
#if !defined(_WIN32)
#include "../platform/ErrorRecord.h"
#include "../platform/posix/PosixFile.h"
#endif

namespace sandrel::riff {

/// Reads the current position. False on failure.
inline bool Tell(host::Handle file, uint64_t &position) {
  return host::Files().SeekFile64(file, nullptr, &position,
                                  host::kSeekFromCurrent) == 0;
}

/// Moves to an absolute position. False on failure.
inline bool SeekTo(host::Handle file, uint64_t position) {
  const auto distance = static_cast<int64_t>(position);
  return host::Files().SeekFile64(file, &distance, nullptr,
                                  host::kSeekFromStart) == 0;
}

/// Moves back to the file's start. False on failure.
inline bool Rewind(host::Handle file) {
  return host::Files().SeekFile64(file, nullptr, nullptr,
                                  host::kSeekFromStart) == 0;
}

/// Moves forward by count bytes from the current position. False on failure.
inline bool SkipForward(host::Handle file, uint64_t count) {
  const auto distance = static_cast<int64_t>(count);
  return host::Files().SeekFile64(file, &distance, nullptr,
                                  host::kSeekFromCurrent) == 0;
}

/// Writes count bytes; true only when all of them were transferred.
inline bool WriteAll(host::Handle file, const void *data, uint32_t count) {
  uint32_t transferred = 0;
  return host::Files().WriteBytes(file, data, count, &transferred) &&
         transferred == count;
}

/// Hands the bytes written so far to the operating system, so that they
/// outlive the process: the write buffer of the platform's own POSIX files
/// sends what it holds; other files (services put in force, the Windows
/// files) hold nothing back. False when the bytes could not be written.
inline bool HandOver(host::Handle file) {
#if !defined(_WIN32)
  if (host::PlatformFilesInForce() && file != INVALID_HANDLE_VALUE) {
    host::posix::WriteBuffer &buffer = file->buffer;
    const bool failedBefore = buffer.Failed();
    const auto pending = static_cast<uint32_t>(buffer.Pending());
    return buffer.Flush() ||
           errors::WriteRefused(pending, buffer.Position(), failedBefore);
  }
#endif
  return file != INVALID_HANDLE_VALUE;
}

/// The host calls of one routine through the services in force.
class ServiceCalls {
public:
  explicit ServiceCalls(host::Handle file)
      : files_(host::Files()), file_(file) {}

  bool Tell(uint64_t &position) {
    return files_.SeekFile64(file_, nullptr, &position,
                             host::kSeekFromCurrent) == 0;
  }
  bool SeekTo(uint64_t position) {
    const auto distance = static_cast<int64_t>(position);
    return files_.SeekFile64(file_, &distance, nullptr, host::kSeekFromStart) ==
           0;
  }
  bool SkipForward(uint64_t count) {
    const auto distance = static_cast<int64_t>(count);
    return files_.SeekFile64(file_, &distance, nullptr,
                             host::kSeekFromCurrent) == 0;
  }
  bool WriteAll(const void *data, uint32_t count) {
    uint32_t transferred = 0;
    return files_.WriteBytes(file_, data, count, &transferred) &&
           transferred == count;
  }
  /// Writes the first length bytes of a chunk record (its header), straight
  /// from the record.
  bool WriteHeader(const mmmck *chunk, uint32_t length) {
    return WriteAll(chunk, length);
  }
  /// Writes the contents of a chunk right behind its header.
  bool WriteContents(const void *data, uint32_t count) {
    return WriteAll(data, count);
  }
  /// The header patch of mmmAscend in one step where that can be had
  /// without host calls; never with the services.
  bool PatchPendingHeader(const mmmck *, uint64_t) { return false; }
  /// A hint for the calls that follow; the services take none.
  void ExpectPatch(uint64_t, const void *) {}
  /// True when a write of count bytes would cost no host call; the
  /// services do not say.
  bool Fits(uint32_t) const { return true; }

private:
  host::FileServices &files_;
  host::Handle file_;
};

#if !defined(_WIN32)
/// The host calls of one routine on a handle of the platform's own files:
/// what PosixFileServices does with them, without the calls in between.
class BufferCalls {
public:
  explicit BufferCalls(host::Handle file) : buffer_(file->buffer) {}

  bool Tell(uint64_t &position) {
    position = buffer_.Position();
    return true;
  }
  bool SeekTo(uint64_t position) {
    return buffer_.Seek(static_cast<int64_t>(position), false) ||
           errors::SeekRefused(static_cast<int64_t>(position), false);
  }
  bool SkipForward(uint64_t count) {
    return buffer_.Seek(static_cast<int64_t>(count), true) ||
           errors::SeekRefused(static_cast<int64_t>(count), true);
  }
  bool WriteAll(const void *data, uint32_t count) {
    const bool failedBefore = buffer_.Failed();
    uint32_t transferred = 0;
    return (buffer_.Write(data, count, &transferred) && transferred == count) ||
           errors::WriteRefused(count, buffer_.Position() - transferred,
                                failedBefore);
  }
  /// Writes the first length bytes of a chunk record (its header). The
  /// bytes are gathered from the fields, which the caller has usually just
  /// set, rather than read back from the record's memory as a block.
  bool WriteHeader(const mmmck *chunk, uint32_t length) {
    const uint32_t header[3] = {chunk->ckid, chunk->cksize, chunk->fccType};
    return WriteAll(header, length);
  }
  /// Writes the contents of a chunk right behind its header: the buffer's
  /// clock was read for the header a moment ago.
  bool WriteContents(const void *data, uint32_t count) {
    const bool failedBefore = buffer_.Failed();
    uint32_t transferred = 0;
    return (buffer_.WriteContinuing(data, count, &transferred) &&
            transferred == count) ||
           errors::WriteRefused(count, buffer_.Position() - transferred,
                                failedBefore);
  }
  /// Writes the record's 8-byte header at its offset and moves to resume,
  /// when the header is still pending in the buffer: what the seek, the
  /// write and the skip of mmmAscend would do. False, with nothing done,
  /// otherwise.
  bool PatchPendingHeader(const mmmck *chunk, uint64_t resume) {
    const uint32_t header[2] = {chunk->ckid, chunk->cksize};
    return buffer_.PatchPending(chunk->headerOffset, header, resume);
  }
  /// Announces the 8 bytes that will be written at offset once the next
  /// write, a large block, is done.
  void ExpectPatch(uint64_t offset, const void *bytes) {
    buffer_.ExpectPatch(offset, bytes);
  }
  /// True when a write of count bytes lands in the buffer's pending run.
  bool Fits(uint32_t count) const {
    return count < buffer_.StraightFrom() && buffer_.Fits(count);
  }

private:
  host::posix::WriteBuffer &buffer_;
};
#endif

/// Calls routine with the call set for file: the handle's buffer while the
/// platform's own files are in force, else the services in force.
template <class Routine>
inline int32_t WithCalls(host::Handle file, Routine routine) {
#if !defined(_WIN32)
  if (host::PlatformFilesInForce() && file != INVALID_HANDLE_VALUE) {
    return routine(BufferCalls(file));
  }
#endif
  return routine(ServiceCalls(file));
}

} // namespace sandrel::riff
