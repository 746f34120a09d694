// The services the library takes from its platform: eight file operations,
// two text conversions and the heap blocks of the writer.
//
// The chunk routines, the writer and the markers reach the operating system
// only through the services in force here. Each platform supplies its own
// implementation; tests put another in force (to fail any call, report any
// volume size, or hold a file of many gigabytes without its data bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "File.h"
#include "Sandrel.h"

namespace sandrel::host {

using Handle = SandrelHandle;
using PathChar = SandrelPathChar;
/// A UTF-16 code unit of the platform's wide strings.
using WideChar = SandrelPathChar;

// Arguments of CreateOutputFile, with their Windows values.
inline constexpr uint32_t kAccessReadWrite = 0xC0000000u;
inline constexpr uint32_t kShareRead = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kAttributeNormal = 0x80;

// Seek origins.
inline constexpr uint32_t kSeekFromStart = 0;
inline constexpr uint32_t kSeekFromCurrent = 1;

// Code pages of the text conversions.
inline constexpr uint32_t kCodePageThreadAnsi = 3;
inline constexpr uint32_t kCodePageUtf8 = 65001;

/// What ReserveRoom did.
using Room = platform::Room;

class FileServices {
public:
  virtual ~FileServices() = default;

  /// Creates a file: a handle to a new, empty file (an existing one is
  /// truncated) positioned at 0, or INVALID_HANDLE_VALUE.
  virtual Handle CreateOutputFile(const PathChar *path, uint32_t access,
                                  uint32_t shareMode, uint32_t disposition,
                                  uint32_t attributes) = 0;

  /// Writes count bytes at the current position and advances it. Returns
  /// false on failure; *transferred receives the bytes actually written.
  /// Callers count a write as done only when it returns true and
  /// *transferred equals count.
  virtual bool WriteBytes(Handle file, const void *data, uint32_t count,
                          uint32_t *transferred) = 0;

  /// Closes a handle; false on failure.
  virtual bool CloseFile(Handle file) = 0;

  /// Makes the current position the end of the file: the bytes behind it
  /// are dropped (SetEndOfFile on Windows, ftruncate on POSIX). False on
  /// failure.
  virtual bool TruncateFile(Handle file) = 0;

  /// Makes the volume hold room for the bytes [offset, offset + length) of
  /// the file without changing its size (fallocate with FALLOC_FL_KEEP_SIZE
  /// on Linux, the file's allocation size on Windows): writes into the
  /// range cannot fail for want of space. A range already held costs the
  /// volume nothing more. On kRefused part of the range may be held; the
  /// room past the file's end is given back when the file is truncated at
  /// its end (TruncateFile).
  virtual Room ReserveRoom(Handle file, uint64_t offset, uint64_t length) = 0;

  /// Makes every byte written so far durable: bytes held on the way go to
  /// the system first, then the system writes what it caches of the file
  /// to the device (fdatasync, FlushFileBuffers). False on failure.
  virtual bool SyncFile(Handle file) = 0;

  /// Moves by *distance (0 when null) from origin (kSeekFromStart or
  /// kSeekFromCurrent) and stores the new absolute position in
  /// *newPosition when given. Returns 0 on success.
  virtual int32_t SeekFile64(Handle file, const int64_t *distance,
                             uint64_t *newPosition, uint32_t origin) = 0;

  /// Largest file, in bytes, the volume holding path accepts. Returns a
  /// negative status on failure.
  virtual int32_t QueryMaxFileSize(const PathChar *path, uint64_t &size) = 0;

  /// Converts bytes of the given code page to UTF-16, as the Windows call
  /// of the same shape: with outUnits 0 returns the units needed, else the
  /// units written; 0 on failure.
  virtual int MultiByteToWide(uint32_t codePage, uint32_t flags,
                              const char *text, int bytes, WideChar *out,
                              int outUnits) = 0;

  /// Converts UTF-16 to bytes of the given code page, as the Windows call
  /// of the same shape (no default character): with outBytes 0 returns the
  /// bytes needed, else the bytes written; 0 on failure.
  virtual int WideToMultiByte(uint32_t codePage, uint32_t flags,
                              const WideChar *text, int units, char *out,
                              int outBytes) = 0;

  /// True when the calling thread's code page is UTF-8 and the
  /// zero-terminated text is valid in it: converted to UTF-16 and back to
  /// UTF-8 it would come out as it is. False when either is not so, or the
  /// services cannot tell; the text then takes the two conversions.
  virtual bool ThreadTextIsUtf8(const char *text) {
    (void)text;
    return false;
  }
};

/// Plain heap blocks of the writer (index tables, format copies, index
/// chunk buffers). A failed allocation returns null.
class HeapServices {
public:
  virtual ~HeapServices() = default;
  virtual void *Allocate(size_t bytes) = 0;
  virtual void *AllocateZeroed(size_t bytes) = 0;
  /// Resizes a block keeping its contents; null (block unchanged) on
  /// failure.
  virtual void *Reallocate(void *block, size_t bytes) = 0;
  virtual void Release(void *block) = 0;
};

namespace detail {
/// The file services put in force; null while the platform's own are.
extern FileServices *filesInForce;
} // namespace detail

/// The file services in force.
FileServices &Files();
/// The platform's own file services.
FileServices &PlatformFiles();
/// Puts services in force (null: the platform's own); returns the previous.
FileServices *UseFiles(FileServices *services);

/// The heap services in force.
HeapServices &Heap();
/// The C library's heap.
HeapServices &StandardHeap();
/// Puts heap services in force (null: the standard heap); returns the
/// previous.
HeapServices *UseHeap(HeapServices *services);

/// Puts file services in force for a scope.
class ScopedFiles {
public:
  explicit ScopedFiles(FileServices &services)
      : previous_(UseFiles(&services)) {}
  ~ScopedFiles() { UseFiles(previous_); }
  ScopedFiles(const ScopedFiles &) = delete;
  ScopedFiles &operator=(const ScopedFiles &) = delete;

private:
  FileServices *previous_;
};

/// Puts heap services in force for a scope.
class ScopedHeap {
public:
  explicit ScopedHeap(HeapServices &heap) : previous_(UseHeap(&heap)) {}
  ~ScopedHeap() { UseHeap(previous_); }
  ScopedHeap(const ScopedHeap &) = delete;
  ScopedHeap &operator=(const ScopedHeap &) = delete;

private:
  HeapServices *previous_;
};

} // namespace sandrel::host
