// Construction, Open, destruction and the release of what a writer owns.
#include <cstring>

#include "../markers/MarkerRecord.h"
#include "../platform/ErrorRecord.h"
#include "../platform/HostServices.h"
#include "Output.h"
#include "SegmentLimits.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;

Sandrel::Sandrel()
    : hFile(INVALID_HANDLE_VALUE), segmentIndex(0), maxSegments(0),
      segmentLimit(0), largestFileBlocks(0), firstRiffEnd(0), segmentBase(0),
      segmentBudget(0), segmentClosed(0), lifecycle(kConstructed),
      staleBytes(0), headerReserve(0), superIndexCapacity(0), index(nullptr),
      indexCount(0), indexCapacity(0),
      recIndexSlot(0), riffChunk{}, moviChunk{}, recChunk{},
      mainHeader{}, streams{}, streamsEnd(streams), markers{} {}

Sandrel::~Sandrel() {
  if (hFile != INVALID_HANDLE_VALUE) {
    out::Close(hFile);
    hFile = INVALID_HANDLE_VALUE;
  }
  ReleaseAll();
  markers::ReleaseMarkerStorage(markers);
}

int32_t Sandrel::Open(const SandrelPathChar *path,
                      const MainAVIHeader *header) {
  if (lifecycle != kConstructed || path == nullptr || header == nullptr) {
    return errors::Refuse(AVIERR_FILEOPEN,
                          lifecycle != kConstructed ? SANDREL_OP_BAD_CALL
                                                    : SANDREL_OP_BAD_ARGUMENT,
                          "cannot open the file",
                          lifecycle != kConstructed
                              ? "the writer was opened before"
                              : "a null path or header");
  }
  const host::Handle file = host::Files().CreateOutputFile(
      path, host::kAccessReadWrite, host::kShareRead, host::kCreateAlways,
      host::kAttributeNormal);
  if (file == INVALID_HANDLE_VALUE) {
    return AVIERR_FILEOPEN;
  }
  Output *output = Output::Open(file);
  if (output == nullptr) {
    host::Files().CloseFile(file);
    errors::Record(SANDREL_OP_ALLOCATION, 0, "out of memory",
                   "cannot open the file");
    lifecycle = kFinished;
    return AVIERR_FILEOPEN;
  }
  hFile = HandleOf(output);
  std::memcpy(&mainHeader, header, sizeof mainHeader);
  mainHeader.dwStreams = 0;
  streamsEnd = streams;

  uint64_t largestFile = 0;
  bool ok = host::Files().QueryMaxFileSize(path, largestFile) >= 0;
  if (ok) {
    const SegmentLimits limits = DeriveSegmentLimits(
        largestFile, mainHeader.dwTotalFrames, superIndexCapacity);
    segmentLimit = limits.segmentLimit;
    maxSegments = limits.maxSegments;
    superIndexCapacity = limits.superIndexCapacity;
    largestFileBlocks = limits.largestFileBlocks;
    index = static_cast<AVIINDEXENTRY *>(
        host::Heap().Allocate(kIndexGrowth * sizeof(AVIINDEXENTRY)));
    ok = index != nullptr;
  }
  if (!ok) {
    out::Close(hFile);
    hFile = INVALID_HANDLE_VALUE;
    lifecycle = kFinished;
    return AVIERR_FILEOPEN;
  }
  indexCount = 0;
  indexCapacity = kIndexGrowth;
  lifecycle = kOpen;
  return 0;
}

void Sandrel::ReleaseAll() {
  host::HeapServices &heap = host::Heap();
  for (StreamRecord *slot = streams; slot != streams + kMaxStreams; ++slot) {
    heap.Release(slot->format);
    slot->format = nullptr;
    heap.Release(slot->superIndex);
    slot->superIndex = nullptr;
  }
  heap.Release(index);
  index = nullptr;
  indexCount = 0;
  indexCapacity = 0;
  markers::ReleaseMarkers(markers);
}
