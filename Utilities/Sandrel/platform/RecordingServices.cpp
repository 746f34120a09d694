// The platform's services as the writer uses them, with every failure
// recorded in the calling thread's error record (ErrorRecord.h): the
// system's error is cleared before each call and read right after a
// failed one, so the record names what the system said about that call.
#include <cinttypes>
#include <string>

#include "ErrorRecord.h"
#include "RecordingServices.h"

namespace sandrel::host {

// A write or close that fails without a system error follows an earlier
// failure of the same file (bytes lost before), which the record already
// explains; such a failure does not replace a record with a system error.
static bool KeepsEarlierRecord(int32_t systemError) {
  // Both halves are needed: this failure brings no system error of its own, and the record in
  // place has one. If a write fails with error 28 and the close after it fails with 0, the 28
  // stays; a later failure that has its own error replaces it.
  return systemError == 0 && errors::Current().systemError != 0;
}

// The path as UTF-8 for a message; a lone surrogate becomes U+FFFD.
static std::string PathText(const PathChar *path) {
  std::string text;
  if (path == nullptr) {
    return "(no path)";
  }
  for (size_t i = 0; path[i] != 0; ++i) {
    // The cast gives an unsigned 16-bit value whichever type PathChar is, so the range tests below
    // hold.
    char32_t c = static_cast<char16_t>(path[i]);
    if (c >= 0xD800 && c <= 0xDBFF) {
      // Reading one unit ahead stays inside the string: path[i] is not the terminator, so path[i +
      // 1] is at worst the terminator itself, which is no low surrogate.
      const char32_t low = static_cast<char16_t>(path[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half of the pair carries ten bits. 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The extra step of i keeps the low half from being read again as a lone
        // one.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        // Here i stays on the high half, so the unit after it is converted in its own turn and not
        // lost.
        c = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // No surrogate value gets this far, so the bytes appended are valid UTF-8. 0x20AC, for
    // example, takes the three-byte branch and becomes E2 82 AC.
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

namespace {

// Forwards each call to the wrapped services and hands their result back unchanged; recording is a
// side effect of failure. It keeps only a reference, so the wrapped services must outlive it.
class RecordingFileServices final : public FileServices {
public:
  explicit RecordingFileServices(FileServices &inner) : inner_(inner) {}

  Handle CreateOutputFile(const PathChar *path, uint32_t access,
                          uint32_t shareMode, uint32_t disposition,
                          uint32_t attributes) override {
    errors::ClearSystemError();
    Handle file = inner_.CreateOutputFile(path, access, shareMode, disposition,
                                          attributes);
    if (file == INVALID_HANDLE_VALUE) {
      // CreateRefused reads the system's error itself, so no call that could change that error may
      // come between the failed call and this one.
      errors::CreateRefused(platform::FilePath::Host(path));
    }
    return file;
  }

  bool WriteBytes(Handle file, const void *data, uint32_t count,
                  uint32_t *transferred) override {
    errors::ClearSystemError();
    // Counted in a local because the caller may pass null for transferred, while the check below
    // always needs the number.
    uint32_t done = 0;
    const bool ok = inner_.WriteBytes(file, data, count, &done);
    if (transferred != nullptr) {
      *transferred = done;
    }
    // A short write is recorded even when the inner call reports success; the caller still gets
    // that true and has to compare *transferred with count.
    if (!ok || done != count) {
      uint64_t position = 0;
      // The seek below may change the system's error, so it is saved here and put back for
      // WriteRefused, which reads it again.
      const int32_t error = errors::SystemError();
      // A null distance from the current position moves nothing and only asks where the file
      // stands.
      inner_.SeekFile64(file, nullptr, &position, kSeekFromCurrent);
      errors::SetSystemError(error);
      // The position has advanced by the bytes that were taken, so subtracting them gives the
      // start of the write: 40 of 100 bytes taken at 4096 leave it at 4136, and 4096 is reported.
      errors::WriteRefused(count, position - done, false);
    }
    return ok;
  }

  bool CloseFile(Handle file) override {
    errors::ClearSystemError();
    // The recorder runs only when the close fails, and its constant false becomes the result.
    return inner_.CloseFile(file) || errors::CloseRefused();
  }

  bool TruncateFile(Handle file) override {
    errors::ClearSystemError();
    return inner_.TruncateFile(file) || errors::TruncateRefused();
  }

  Room ReserveRoom(Handle file, uint64_t offset, uint64_t length) override {
    errors::ClearSystemError();
    const Room room = inner_.ReserveRoom(file, offset, length);
    // kUnsupported is left unrecorded: nothing changed on the volume, and it is an answer, not a
    // refusal.
    if (room == Room::kRefused) {
      const int32_t error = errors::SystemError();
      errors::Record(SANDREL_OP_RESERVE, error,
                     error != 0 ? nullptr : "the file layer refused",
                     "cannot reserve room for the file up to offset %" PRIu64,
                     offset + length);
    }
    return room;
  }

  bool SyncFile(Handle file) override {
    errors::ClearSystemError();
    const bool ok = inner_.SyncFile(file);
    if (!ok) {
      const int32_t error = errors::SystemError();
      // A sync that fails only because of an earlier loss leaves the record of that loss in place.
      if (!KeepsEarlierRecord(error)) {
        errors::Record(SANDREL_OP_SYNC, error,
                       error != 0 ? nullptr : "bytes written before were lost",
                       "cannot sync the file");
      }
    }
    return ok;
  }

  int32_t SeekFile64(Handle file, const int64_t *distance,
                     uint64_t *newPosition, uint32_t origin) override {
    errors::ClearSystemError();
    const int32_t status =
        inner_.SeekFile64(file, distance, newPosition, origin);
    if (status != 0) {
      errors::SeekRefused(distance != nullptr ? *distance : 0,
                          origin != kSeekFromStart);
    }
    return status;
  }

  int32_t QueryMaxFileSize(const PathChar *path, uint64_t &size) override {
    errors::ClearSystemError();
    const int32_t status = inner_.QueryMaxFileSize(path, size);
    if (status < 0) {
      errors::LargestFileRefused(platform::FilePath::Host(path), status);
    }
    return status;
  }

  // A text that cannot be converted is left out of its marker without a
  // failure of any call, so conversions record nothing.
  int MultiByteToWide(uint32_t codePage, uint32_t flags, const char *text,
                      int bytes, WideChar *out, int outUnits) override {
    return inner_.MultiByteToWide(codePage, flags, text, bytes, out, outUnits);
  }

  int WideToMultiByte(uint32_t codePage, uint32_t flags, const WideChar *text,
                      int units, char *out, int outBytes) override {
    return inner_.WideToMultiByte(codePage, flags, text, units, out, outBytes);
  }

  bool ThreadTextIsUtf8(const char *text) override {
    return inner_.ThreadTextIsUtf8(text);
  }

private:
  FileServices &inner_;
};

class RecordingHeapServices final : public HeapServices {
public:
  explicit RecordingHeapServices(HeapServices &inner) : inner_(inner) {}

  void *Allocate(size_t bytes) override {
    return Checked(inner_.Allocate(bytes), bytes);
  }
  void *AllocateZeroed(size_t bytes) override {
    return Checked(inner_.AllocateZeroed(bytes), bytes);
  }
  void *Reallocate(void *block, size_t bytes) override {
    return Checked(inner_.Reallocate(block, bytes), bytes);
  }
  void Release(void *block) override { inner_.Release(block); }

private:
  // A null block for zero bytes is a permitted answer, not a failure. After a failed Reallocate
  // the old block is still the caller's to release.
  static void *Checked(void *block, size_t bytes) {
    if (block == nullptr && bytes != 0) {
      errors::Record(SANDREL_OP_ALLOCATION, 0, "out of memory",
                     "cannot allocate %" PRIu64 " bytes",
                     static_cast<uint64_t>(bytes));
    }
    return block;
  }

  HeapServices &inner_;
};

} // namespace

// Built on the first call and shared by all later ones. Code that calls PlatformFiles() directly
// bypasses the recording and must do its own, as BufferSink::Close does.
FileServices &RecordingPlatformFiles() {
  static RecordingFileServices services(PlatformFiles());
  return services;
}

HeapServices &RecordingStandardHeap() {
  static RecordingHeapServices heap(StandardHeap());
  return heap;
}

} // namespace sandrel::host

namespace sandrel::errors {

bool CreateRefused(const platform::FilePath &path) {
  const int32_t error = SystemError();
  const bool noPath = path.Empty();
  const char *reason = error != 0 ? nullptr
                       : noPath   ? "the path is empty"
                                  : "the path cannot be used as one";
  // An empty path counts as a bad argument even when the system reported an error for it; so does
  // any refusal without a system error.
  const uint32_t operation =
      noPath || error == 0 ? SANDREL_OP_BAD_ARGUMENT : SANDREL_OP_CREATE;
  // PathText allocates and may throw; the handler then records the failure without the path. The
  // temporary string lives until Record returns, so its c_str() stays valid throughout the call.
  try {
    Record(operation, error, reason, "cannot create %s",
           path.host != nullptr ? host::PathText(path.host).c_str()
           : path.utf8 != nullptr ? path.utf8
                                  : "(no path)");
  } catch (...) {
    Record(SANDREL_OP_CREATE, error, reason, "cannot create the file");
  }
  return false;
}

int32_t LargestFileRefused(const platform::FilePath &path, int32_t status) {
  // Read before the path text is built, since an allocation may change the system's error.
  const int32_t error = SystemError();
  try {
    Record(SANDREL_OP_VOLUME_QUERY, error,
           error != 0 ? nullptr : "the volume does not say",
           "cannot ask the volume of %s for its largest file",
           path.host != nullptr ? host::PathText(path.host).c_str()
           : path.utf8 != nullptr ? path.utf8
                                  : "(no path)");
  } catch (...) {
    Record(SANDREL_OP_VOLUME_QUERY, error, nullptr,
           "cannot ask the volume for its largest file");
  }
  return status;
}

// With failedBefore set, the file had already failed before this write, so the system's current
// error is not taken as its cause. The error then counts as 0, and an earlier record with a system
// error survives.
bool WriteRefused(uint32_t count, uint64_t offset, bool failedBefore) {
  const int32_t error = failedBefore ? 0 : SystemError();
  if (!host::KeepsEarlierRecord(error)) {
    Record(SANDREL_OP_WRITE, error,
           error != 0 ? nullptr : "the file takes no more bytes",
           "cannot write %" PRIu32 " bytes at offset %" PRIu64, count, offset);
  }
  return false;
}

// Replaces whatever record is there, even without a system error, unlike WriteRefused and
// CloseRefused.
bool TruncateRefused() {
  const int32_t error = SystemError();
  Record(SANDREL_OP_TRUNCATE, error,
         error != 0 ? nullptr : "the file layer refused",
         "cannot cut the file at its end");
  return false;
}

bool CloseRefused() {
  const int32_t error = SystemError();
  if (!host::KeepsEarlierRecord(error)) {
    Record(SANDREL_OP_CLOSE, error,
           error != 0 ? nullptr : "bytes written before were lost",
           "cannot close the file");
  }
  return false;
}

bool SyncRefused() {
  const int32_t error = SystemError();
  Record(SANDREL_OP_SYNC, error,
         error != 0 ? nullptr : "bytes written before were lost",
         "cannot make the file durable");
  return false;
}

bool SeekRefused(int64_t distance, bool fromCurrent) {
  const int32_t error = SystemError();
  Record(SANDREL_OP_SEEK, error,
         error != 0 ? nullptr : "the position is out of range",
         "cannot move the file position by %" PRId64 " bytes from the %s",
         distance, fromCurrent ? "current position" : "start");
  return false;
}

} // namespace sandrel::errors
