// Construction, the options, Open, destruction and the release of what a
// writer owns.
#include <cstddef>
#include <cstring>

#include "../markers/MarkerRecord.h"
#include "../output/ServicesFile.h"
#include "../platform/ErrorRecord.h"
#include "../platform/FileSystem.h"
#include "../platform/HostServices.h"
#include "Internals.h"
#include "Output.h"
#include "SegmentLimits.h"
#include "WriterSide.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;

// Carries a writer from construction through Open to the release of what it owns. SetOptions is
// accepted only before a successful Open and keeps the record beside the index table, which it
// allocates early for that purpose; OpenWith reads the options from there, or takes the defaults
// when no table exists. Open picks the file system and leaves the work to OpenWith, which moves
// lifecycle to kOpen, or to kFinished when a step after the file's creation fails. The destructor
// also runs on a writer that was never opened, so the null pointers and the invalid handle set
// here must hold from the start.
Sandrel::Sandrel()
    : hFile(INVALID_HANDLE_VALUE), segmentIndex(0), maxSegments(0),
      segmentLimit(0), largestFileBlocks(0), firstRiffEnd(0), segmentBase(0),
      segmentBudget(0), segmentClosed(0), lifecycle(kConstructed),
      staleBytes(0), headerReserve(0), superIndexCapacity(0), index(nullptr),
      indexCount(0), indexCapacity(0),
      recIndexSlot(0), riffChunk{}, moviChunk{}, recChunk{},
      mainHeader{}, streams{}, streamsEnd(streams), markers{} {}

// Calls neither CloseSegment nor WriteFinalHeaders: a handle still held here is only closed.
Sandrel::~Sandrel() {
  if (hFile != INVALID_HANDLE_VALUE) {
    out::Close(hFile);
    hFile = INVALID_HANDLE_VALUE;
  }
  Internals::ReleaseAll(*this);
  markers::ReleaseMarkerStorage(markers);
}

// Every check comes before the first change, so a refused record leaves options kept by an earlier
// call as they were. A second accepted call replaces them whole and does not merge.
int32_t Sandrel::SetOptions(const SandrelOptions *options) {
  constexpr const char *kAttempt = "cannot set the options";
  if (lifecycle != kConstructed) {
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_CALL, kAttempt,
                          "the writer was opened before");
  }
  if (options == nullptr) {
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT, kAttempt,
                          "the options are null");
  }
  // Must precede the reads of flags and reserved, which have no size check of their own.
  if (options->structSize < SANDREL_OPTIONS_FIRST_SIZE) {
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT, kAttempt,
                          "structSize is smaller than the first version of "
                          "the record");
  }
  if ((options->flags & ~kKnownOptionFlags) != 0) {
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT, kAttempt,
                          "flags holds a bit this library does not know");
  }
  // reserved2 is read only when structSize covers its last byte; a shorter record may end before
  // it.
  if (options->reserved != 0 ||
      (options->structSize >= offsetof(SandrelOptions, reserved2) +
                                  sizeof options->reserved2 &&
       options->reserved2 != 0)) {
    return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT, kAttempt,
                          "the reserved field is not 0");
  }
  // A later version of the record is taken when what it adds is all 0,
  // which is what its defaults are.
  const auto *bytes = reinterpret_cast<const unsigned char *>(options);
  // Does nothing for a record of the known size or less. Were the known size 40 and structSize 48,
  // bytes 40 to 47 would have to be 0.
  for (size_t at = sizeof(SandrelOptions); at < options->structSize; ++at) {
    if (bytes[at] != 0) {
      return errors::Refuse(AVIERR_BADPARAM, SANDREL_OP_BAD_ARGUMENT, kAttempt,
                            "the record sets a field this library does not "
                            "know");
    }
  }
  if (index == nullptr) {
    index = AllocateIndexTable(kIndexGrowth);
    if (index == nullptr) {
      errors::Record(SANDREL_OP_ALLOCATION, 0, "out of memory", "%s", kAttempt);
      return AVIERR_MEMORY;
    }
  }
  SandrelOptions &kept = SideOf(index).options;
  // Defaults go in first, so fields that a shorter record lacks keep them after the copy.
  kept = DefaultOptions();
  const size_t known = options->structSize < sizeof(SandrelOptions)
                           ? options->structSize
                           : sizeof(SandrelOptions);
  std::memcpy(&kept, options, known);
  // The copy brought the caller's size along; the kept record has the full known size.
  kept.structSize = sizeof(SandrelOptions);
  return 0;
}

int32_t Sandrel::Open(const SandrelPathChar *path,
                      const MainAVIHeader *header) {
  // The file system is bound here, once: the system's files behind a write
  // buffer, or the host services a test put in force, each call of which
  // it sees.
  if (host::detail::filesInForce != nullptr) {
    // Lives only until OpenWith returns, which keeps the created file but not the file system.
    output::ServicesFileSystem services(*host::detail::filesInForce);
    return Internals::OpenWith(*this, services, false, path, header);
  }
  return Internals::OpenWith(*this, platform::SystemFiles(), true, path,
                             header);
}

int32_t Internals::OpenWith(Sandrel &w, platform::FileSystem &files,
                            bool buffered, const SandrelPathChar *path,
                            const MainAVIHeader *header) {
  if (w.lifecycle != kConstructed || path == nullptr || header == nullptr) {
    return errors::Refuse(AVIERR_FILEOPEN,
                          w.lifecycle != kConstructed ? SANDREL_OP_BAD_CALL
                                                      : SANDREL_OP_BAD_ARGUMENT,
                          "cannot open the file",
                          w.lifecycle != kConstructed
                              ? "the writer was opened before"
                              : "a null path or header");
  }
  const platform::FilePath where = platform::FilePath::Host(path);
  std::unique_ptr<platform::File> file = files.Create(where);
  // Nothing in the writer has changed yet, so Open may be called again with the same options.
  if (!file) {
    return AVIERR_FILEOPEN;
  }
  // SetOptions made the table, with the options in front of it, when it
  // was called.
  Output *output = Output::Open(
      std::move(file),
      w.index != nullptr ? SideOf(w.index).options : DefaultOptions(), buffered);
  // The file was moved into Output::Open and hFile is still invalid, so only the table is left to
  // release.
  if (output == nullptr) {
    ReleaseIndexTable(w.index);
    w.index = nullptr;
    w.lifecycle = kFinished;
    return AVIERR_FILEOPEN;
  }
  // From here the writer owns the output, and a failure has to close it through hFile.
  w.hFile = HandleOf(output);
  std::memcpy(&w.mainHeader, header, sizeof w.mainHeader);
  // The host's stream count is dropped: HeldLateStreams subtracts this field from kMaxStreams to
  // find the free slots.
  w.mainHeader.dwStreams = 0;
  w.streamsEnd = w.streams;

  uint64_t largestFile = 0;
  bool ok = files.LargestFile(where, largestFile) >= 0;
  if (ok) {
    const SegmentLimits limits = DeriveSegmentLimits(
        largestFile, w.mainHeader.dwTotalFrames, w.superIndexCapacity);
    w.segmentLimit = limits.segmentLimit;
    w.maxSegments = limits.maxSegments;
    w.superIndexCapacity = limits.superIndexCapacity;
    w.largestFileBlocks = limits.largestFileBlocks;
    // SetOptions made the table already when it was called.
    if (w.index == nullptr) {
      w.index = AllocateIndexTable(kIndexGrowth);
    }
    ok = w.index != nullptr;
  }
  // Reached when the size limit cannot be had or the table cannot be allocated; index may be null
  // here.
  if (!ok) {
    out::Close(w.hFile);
    w.hFile = INVALID_HANDLE_VALUE;
    ReleaseIndexTable(w.index);
    w.index = nullptr;
    w.lifecycle = kFinished;
    return AVIERR_FILEOPEN;
  }
  w.indexCount = 0;
  // Holds for a table from SetOptions too, since both places allocate kIndexGrowth entries.
  w.indexCapacity = kIndexGrowth;
  w.lifecycle = kOpen;
  return 0;
}

// Walks all kMaxStreams slots, not just those before streamsEnd, and nulls each pointer so that a
// second run releases nothing twice.
void Internals::ReleaseAll(Sandrel &w) {
  host::HeapServices &heap = host::Heap();
  for (StreamRecord *slot = w.streams; slot != w.streams + kMaxStreams;
       ++slot) {
    heap.Release(slot->format);
    slot->format = nullptr;
    heap.Release(slot->superIndex);
    slot->superIndex = nullptr;
  }
  // The options go with the table, so SideOf(w.index) must not be used after this.
  ReleaseIndexTable(w.index);
  w.index = nullptr;
  w.indexCount = 0;
  w.indexCapacity = 0;
  markers::ReleaseMarkers(w.markers);
}
