// A writer's output: the file its bytes go through (the file its file
// system created at Open, with a write buffer and, when the options ask for
// one, a write-behind queue in front, all bound at Open) and the position
// it writes at, in a record of its own that the writer's file handle field
// points to (the host allocates Sandrel, so its layout has no room for
// them; the handle field is reached on every call anyway, so no lookup is
// made). The writer reckons every position itself and names it in each
// operation; the file carries them out.
//
// The writer writes its chunks with the steps of the chunk routines
// (riff/ChunkSteps.h) on this output, through the wrappers in namespace
// out, which take the writer's handle field as the routines take a file.
#pragma once

#include <cstdint>
#include <cstring>

#include <memory>
#include <vector>

#include "../format/ChunkHeader.h"
#include "../output/WriteBehindFile.h"
#include "../platform/ErrorRecord.h"
#include "../platform/File.h"
#include "../riff/ChunkSteps.h"

namespace sandrel::writer {

class Output {
public:
  /// The output of file, new and empty, at position 0, with the writer's
  /// options: buffered puts a write buffer in front of it, and
  /// writeBehindBytes other than 0 a write-behind queue (and its thread) in
  /// front of that. Null, with the error recorded and the file closed,
  /// when their memory or the thread cannot be had.
  static Output *Open(std::unique_ptr<platform::File> file,
                      const SandrelOptions &options, bool buffered);
  ~Output();

  platform::File &File() { return *file_; }
  /// The write-behind queue, or null when writes are synchronous.
  output::WriteBehindFile *Behind() { return behind_; }
  const output::WriteBehindFile *Behind() const { return behind_; }
  /// A full queue refuses a chunk instead of waiting for room.
  bool RefusesWhenFull() const { return refuseWhenFull_; }
  /// Closes the file and releases the output; false when a layer reports
  /// a failure (the file is closed either way).
  bool Close();

  /// Where the next write goes.
  uint64_t position = 0;
  /// The header lists' head as the file holds it after the last rewrite
  /// that succeeded (empty: not known), so that the next rewrite writes in
  /// place only what differs.
  std::vector<uint8_t> headOnDisk;

private:
  Output() = default;

  /// The outermost layer: what the writer writes through.
  std::unique_ptr<platform::File> file_;
  output::WriteBehindFile *behind_ = nullptr;
  bool refuseWhenFull_ = false;
};

inline Output &OutputOf(SandrelHandle handle) {
  return *reinterpret_cast<Output *>(handle);
}
inline SandrelHandle HandleOf(Output *output) {
  return reinterpret_cast<SandrelHandle>(output);
}

/// The call set of the chunk steps on an output: tells and seeks are the
/// output's own position, writes and header patches go to its file.
class OutputCalls {
public:
  explicit OutputCalls(Output &output) : out_(output) {}

  bool Tell(uint64_t &position) {
    position = out_.position;
    return true;
  }
  bool SeekTo(uint64_t position) {
    if (position > uint64_t{INT64_MAX}) {
      errors::ClearSystemError();
      return errors::SeekRefused(static_cast<int64_t>(position), false);
    }
    out_.position = position;
    return true;
  }
  bool SkipForward(uint64_t count) {
    if (count > uint64_t{INT64_MAX} - out_.position) {
      errors::ClearSystemError();
      return errors::SeekRefused(static_cast<int64_t>(count), true);
    }
    out_.position += count;
    return true;
  }
  bool WriteAll(const void *data, uint32_t count) {
    if (!out_.File().Write(out_.position, data, count)) {
      return false;
    }
    out_.position += count;
    return true;
  }
  bool WriteHeader(const mmmck *chunk, uint32_t length) {
    const auto header =
        format::ListHeader(chunk->ckid, chunk->cksize, chunk->fccType);
    return WriteAll(header.data(), length);
  }
  int32_t PatchHeader(const mmmck *chunk, uint64_t resume) {
    const auto header = format::ChunkHeader(chunk->ckid, chunk->cksize);
    if (!out_.File().Write(chunk->headerOffset, header.data(), header.size())) {
      return MMIOERR_CANNOTWRITE;
    }
    out_.position = resume;
    return 0;
  }

  platform::File &File() { return out_.File(); }

private:
  Output &out_;
};

/// The chunk routines and the position calls on a writer's output, named
/// by the writer's handle field.
namespace out {

inline int32_t CreateChunk(SandrelHandle file, mmmck *chunk, int32_t flags) {
  OutputCalls calls(OutputOf(file));
  return riff::steps::CreateChunk(calls, chunk, flags);
}
inline int32_t Write(SandrelHandle file, mmmck *chunk, const void *data,
                     uint32_t count) {
  OutputCalls calls(OutputOf(file));
  return riff::steps::Write(calls, chunk, data, count);
}
inline int32_t Skip(SandrelHandle file, mmmck *chunk, uint32_t count) {
  OutputCalls calls(OutputOf(file));
  return riff::steps::Skip(calls, chunk, count);
}
inline int32_t Ascend(SandrelHandle file, mmmck *chunk, int32_t recompute) {
  OutputCalls calls(OutputOf(file));
  return riff::steps::Ascend(calls, chunk, recompute);
}
inline int32_t WriteChunk(SandrelHandle file, uint32_t ckid, const void *data,
                          uint32_t count, mmmck *chunk) {
  OutputCalls calls(OutputOf(file));
  return riff::steps::WriteChunk(calls, ckid, data, count, chunk);
}
inline int32_t WriteToFile(SandrelHandle file, const void *data,
                           uint32_t count) {
  OutputCalls calls(OutputOf(file));
  return riff::steps::WriteToFile(calls, data, count);
}
inline bool Tell(SandrelHandle file, uint64_t &position) {
  position = OutputOf(file).position;
  return true;
}
inline bool SeekTo(SandrelHandle file, uint64_t position) {
  OutputCalls calls(OutputOf(file));
  return calls.SeekTo(position);
}
/// Makes the position the end of the file.
inline bool Truncate(SandrelHandle file) {
  Output &output = OutputOf(file);
  return output.File().Truncate(output.position);
}
/// Hands what the layers hold to the operating system.
inline bool HandOver(SandrelHandle file) {
  return OutputOf(file).File().Flush();
}
/// Closes the file and releases the output.
inline bool Close(SandrelHandle file) {
  return OutputOf(file).Close();
}

} // namespace out

} // namespace sandrel::writer
