// Read access to a writer's private state, for tests: its counters, limits
// and tables, and the offsets of its fields (hosts allocate the object, so
// the field order is part of the binary interface).
#pragma once

#include <cstddef>
#include <vector>

#include "Sandrel.h"
#include "writer/WriterSide.h"

struct SandrelInspector {
  explicit SandrelInspector(const Sandrel &writer) : w(writer) {}
  const Sandrel &w;

  SandrelHandle file() const { return w.hFile; }
  uint32_t segmentIndex() const { return w.segmentIndex; }
  uint32_t maxSegments() const { return w.maxSegments; }
  uint32_t segmentLimit() const { return w.segmentLimit; }
  uint32_t segmentBudget() const { return w.segmentBudget; }
  uint64_t segmentBase() const { return w.segmentBase; }
  uint64_t firstRiffEnd() const { return w.firstRiffEnd; }
  uint32_t largestFileBlocks() const { return w.largestFileBlocks; }
  uint8_t lifecycle() const { return w.lifecycle; }
  bool staleBytes() const { return w.staleBytes != 0; }
  bool segmentClosed() const { return w.segmentClosed != 0; }
  uint32_t headerReserve() const { return w.headerReserve; }
  bool recListOpen() const { return w.recChunk.fccType != 0; }
  uint32_t superIndexCapacity() const { return w.superIndexCapacity; }
  const AVIINDEXENTRY *index() const { return w.index; }
  uint32_t indexCount() const { return w.indexCount; }
  uint32_t indexCapacity() const { return w.indexCapacity; }
  /// The side record in front of the index table; null while there is no
  /// table (before SetOptions and Open, after Close).
  const sandrel::writer::WriterSide *side() const {
    return w.index != nullptr ? &sandrel::writer::SideOf(w.index) : nullptr;
  }
  const MainAVIHeader &mainHeader() const { return w.mainHeader; }
  const StreamRecord &stream(int n) const { return w.streams[n]; }
  size_t streamsInUse() const {
    return static_cast<size_t>(w.streamsEnd - w.streams);
  }
  size_t markerCount() const { return w.markers.count; }
  const SandrelMarkerList &markers() const { return w.markers; }

  /// The offsets of the writer's fields, in the order the class declares
  /// them (those that occupy padding apart).
  static std::vector<size_t> FieldOffsets() {
    return {
        offsetof(Sandrel, hFile),         offsetof(Sandrel, segmentIndex),
        offsetof(Sandrel, maxSegments),   offsetof(Sandrel, segmentLimit),
        offsetof(Sandrel, firstRiffEnd),  offsetof(Sandrel, segmentBase),
        offsetof(Sandrel, segmentBudget), offsetof(Sandrel, segmentClosed),
        offsetof(Sandrel, headerReserve), offsetof(Sandrel, superIndexCapacity),
        offsetof(Sandrel, index),         offsetof(Sandrel, indexCount),
        offsetof(Sandrel, indexCapacity), offsetof(Sandrel, recIndexSlot),
        offsetof(Sandrel, riffChunk),     offsetof(Sandrel, moviChunk),
        offsetof(Sandrel, recChunk),      offsetof(Sandrel, mainHeader),
        offsetof(Sandrel, streams),       offsetof(Sandrel, streamsEnd),
        offsetof(Sandrel, markers)};
  }
  static size_t LifecycleOffset() { return offsetof(Sandrel, lifecycle); }
  static size_t StaleBytesOffset() { return offsetof(Sandrel, staleBytes); }
  static size_t LargestFileBlocksOffset() {
    return offsetof(Sandrel, largestFileBlocks);
  }
};
