#include "avi/AviChecker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace sandrel::avi::detail {

void Checker::ParseIdx1(const Header &idx1) {
  Segment().hasIdx1 = true;
  if (idx1.size % 16 != 0) {
    Error("'idx1' has size " + std::to_string(idx1.size) +
          ", not a multiple of 16");
  }
  const auto d = Payload(idx1, idx1.size - idx1.size % 16);
  for (size_t k = 0; k + 16 <= d.size(); k += 16) {
    report_.idx1.push_back(
        {Le32(&d[k]), Le32(&d[k + 4]), Le32(&d[k + 8]), Le32(&d[k + 12])});
  }
  if (report_.hasMainHeader && (report_.main.flags & kHasIndex) == 0) {
    Error("the file has 'idx1' but 'avih' lacks AVIF_HASINDEX");
  }
}

void Checker::CheckIdx1() {
  if (report_.segments.empty() || !report_.segments[0].hasIdx1)
    return;
  const uint64_t base = report_.segments[0].moviOffset + 8;
  uint64_t previous = 0;
  for (size_t k = 0; k < report_.idx1.size(); ++k) {
    const Idx1Entry &e = report_.idx1[k];
    const uint64_t target = base + e.offset;
    const std::string at = "'idx1' entry " + std::to_string(k) + " ('" +
                           FourccText(e.id) + "', offset " +
                           std::to_string(e.offset) + ")";
    if (k > 0 && target <= previous) {
      Error(at + ": not behind the previous entry's chunk");
    }
    previous = target;
    if (e.id == kRec) {
      const auto it =
          std::find_if(recLists_.begin(), recLists_.end(),
                       [&](const auto &r) { return r.first == target; });
      if (it == recLists_.end()) {
        Error(at + ": no LIST 'rec ' at " + Hex(target) + " but " +
              Describe(target));
      } else {
        if ((e.flags & kIndexList) == 0) {
          Error(at + ": a 'rec ' list's entry lacks AVIIF_LIST");
        }
        if (e.length != it->second) {
          Error(at + ": length " + std::to_string(e.length) +
                ", but the 'rec ' list's size is " +
                std::to_string(it->second));
        }
      }
      continue;
    }
    ChunkInfo *chunk = ChunkAt(target);
    if (chunk == nullptr || chunk->segment != 0) {
      Error(at + ": points at " + Hex(target) + ", where lies " +
            Describe(target));
      continue;
    }
    if (chunk->id != e.id) {
      Error(at + ": the chunk at " + Hex(target) + " is '" +
            FourccText(chunk->id) + "'");
    }
    if (chunk->size != e.length) {
      Error(at + ": length " + std::to_string(e.length) +
            ", but the chunk at " + Hex(target) + " has size " +
            std::to_string(chunk->size));
    }
    if (chunk->inIdx1) {
      Error(at + ": a second entry for the chunk at " + Hex(target));
    }
    chunk->inIdx1 = true;
    chunk->idx1Flags = e.flags;
    chunk->keyFrame = (e.flags & kIndexKeyFrame) != 0;
  }
}

void Checker::CheckSuperIndexes() {
  for (size_t s = 0; s < report_.streams.size(); ++s) {
    StreamInfo &stream = report_.streams[s];
    for (size_t k = 0; k < stream.superIndex.size(); ++k) {
      CheckStdIndex(static_cast<int>(s), stream, k);
    }
  }
  for (const IndexChunkInfo &chunk : report_.indexChunks) {
    if (!chunk.referenced) {
      Error("standard index chunk '" + FourccText(chunk.id) + "' at " +
            Hex(chunk.offset) + " is named by no super-index entry");
    }
  }
}

void Checker::CheckStdIndex(int s, StreamInfo &stream, size_t k) {
  const SuperIndexEntry &entry = stream.superIndex[k];
  const std::string at = "stream " + std::to_string(s) + " super-index entry " +
                         std::to_string(k) + " (qwOffset " + Hex(entry.offset) +
                         ")";
  auto found = std::find_if(
      report_.indexChunks.begin(), report_.indexChunks.end(),
      [&](const IndexChunkInfo &c) { return c.offset == entry.offset; });
  if (found == report_.indexChunks.end()) {
    Error(at + ": no standard index chunk there but " + Describe(entry.offset));
    return;
  }
  IndexChunkInfo &chunk = *found;
  if (chunk.referenced) {
    Error(at + ": the index chunk is named by an earlier entry too");
  }
  chunk.referenced = true;
  if (chunk.stream != s) {
    Error(at + ": the index chunk is '" + FourccText(chunk.id) +
          "', which names stream " + std::to_string(chunk.stream));
  }
  if (entry.size != static_cast<uint64_t>(chunk.size) + 8) {
    Error(at + ": dwSize " + std::to_string(entry.size) +
          ", but the index chunk with its header is " +
          std::to_string(static_cast<uint64_t>(chunk.size) + 8) + " bytes");
  }
  if (chunk.size < 24) {
    Error(at + ": the index chunk's size " + std::to_string(chunk.size) +
          " is too small for its header");
    return;
  }
  uint8_t head[32];
  if (!Read(chunk.offset, head, sizeof head)) {
    Error(at + ": cannot read the index chunk");
    return;
  }
  const uint16_t longsPerEntry = Le16(head + 8);
  const uint8_t subType = head[10];
  const uint8_t type = head[11];
  const uint32_t n = Le32(head + 12);
  const uint32_t chunkId = Le32(head + 16);
  const uint64_t baseOffset = Le64(head + 20);
  if (longsPerEntry != 2 || subType != 0 || type != 1) {
    Error(at + ": the index chunk has wLongsPerEntry " +
          std::to_string(longsPerEntry) + ", bIndexSubType " +
          std::to_string(subType) + ", bIndexType " + std::to_string(type) +
          "; expected 2, 0, 1 (an index of chunks)");
  }
  if (chunkId != stream.superIndexChunkId) {
    Error(at + ": the index chunk's dwChunkId '" + FourccText(chunkId) +
          "' differs from the 'indx' dwChunkId '" +
          FourccText(stream.superIndexChunkId) + "'");
  }
  if (StreamNumberOf(chunkId) != s) {
    Error(at + ": dwChunkId '" + FourccText(chunkId) +
          "' does not name stream " + std::to_string(s));
  }
  if (static_cast<uint64_t>(n) * 8 + 24 > chunk.size) {
    Error(at + ": " + std::to_string(n) +
          " entries do not fit the index chunk of size " +
          std::to_string(chunk.size));
    return;
  }
  if (baseOffset >= file_.Size()) {
    Error(at + ": qwBaseOffset " + Hex(baseOffset) +
          " lies past the end of the file");
    return;
  }
  if (baseOffset != report_.segments[chunk.segment].offset) {
    Error(at + ": qwBaseOffset " + Hex(baseOffset) +
          " is not the position of its segment's RIFF header " +
          Hex(report_.segments[chunk.segment].offset));
  }
  std::vector<uint8_t> entries(static_cast<size_t>(n) * 8);
  if (!Read(chunk.offset + 32, entries.data(), entries.size())) {
    Error(at + ": cannot read the index entries");
    return;
  }
  uint64_t total = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t dwOffset = Le32(&entries[8 * static_cast<size_t>(j)]);
    const uint32_t dwSize = Le32(&entries[8 * static_cast<size_t>(j) + 4]);
    const uint32_t size = dwSize & ~kNotKeyFrame;
    const bool keyFrame = (dwSize & kNotKeyFrame) == 0;
    total += size;
    const std::string e = at + ", standard index entry " + std::to_string(j) +
                          " (dwOffset " + std::to_string(dwOffset) + ")";
    const uint64_t target = baseOffset + dwOffset - 8;
    ChunkInfo *data = dwOffset < 8 ? nullptr : ChunkAt(target);
    if (data == nullptr) {
      Error(e + ": points at " + Hex(target) + ", where lies " +
            Describe(target));
      continue;
    }
    if (data->id != chunkId) {
      Error(e + ": the chunk at " + Hex(target) + " is '" +
            FourccText(data->id) + "', not '" + FourccText(chunkId) + "'");
    }
    if (data->size != size) {
      Error(e + ": size " + std::to_string(size) + ", but the chunk at " +
            Hex(target) + " has size " + std::to_string(data->size));
    }
    if (data->segment != chunk.segment) {
      Error(e + ": the chunk at " + Hex(target) + " lies in segment " +
            std::to_string(data->segment) + ", the index in segment " +
            std::to_string(chunk.segment));
    }
    if (data->inStdIndex) {
      Error(e + ": a second entry for the chunk at " + Hex(target));
    }
    if (data->inIdx1 && data->keyFrame != keyFrame) {
      Error(e + ": key-frame bit says " +
            (keyFrame ? "key frame" : "no key frame") +
            ", 'idx1' flags say the opposite");
    }
    if (!data->inIdx1)
      data->keyFrame = keyFrame;
    data->inStdIndex = true;
  }
  const uint32_t sampleSize = stream.header.sampleSize;
  const uint64_t duration = sampleSize != 0 ? total / sampleSize : n;
  if (entry.duration != duration) {
    Error(at + ": dwDuration " + std::to_string(entry.duration) +
          ", but its index covers " + std::to_string(duration));
  }
}

void Checker::CheckCoverage() {
  const bool severalSegments = report_.segments.size() > 1;
  for (size_t s = 0; s < report_.streams.size(); ++s) {
    const StreamInfo &stream = report_.streams[s];
    size_t missingIdx1 = 0, missingStd = 0;
    const ChunkInfo *firstIdx1 = nullptr, *firstStd = nullptr;
    for (const ChunkInfo &c : stream.chunks) {
      if (c.segment == 0 && report_.segments[0].hasIdx1 && !c.inIdx1) {
        if (missingIdx1++ == 0)
          firstIdx1 = &c;
      }
      if (stream.hasSuperIndex && c.id == stream.superIndexChunkId &&
          !c.inStdIndex) {
        if (missingStd++ == 0)
          firstStd = &c;
      }
    }
    if (firstIdx1 != nullptr) {
      Error("stream " + std::to_string(s) + ": " + std::to_string(missingIdx1) +
            " chunks of the first segment have no 'idx1' entry, the first "
            "at " +
            Hex(firstIdx1->offset));
    }
    if (firstStd != nullptr) {
      Error("stream " + std::to_string(s) + ": " + std::to_string(missingStd) +
            " chunks are in no standard index, the first at " +
            Hex(firstStd->offset));
    }
    if (severalSegments && !stream.chunks.empty() && !stream.hasSuperIndex) {
      Error("stream " + std::to_string(s) +
            " has chunks in a file of several segments but no 'indx'");
    }
  }
  if (severalSegments && !report_.hasOdml) {
    Error("the file has 'AVIX' segments but no LIST 'odml'");
  }
}

} // namespace sandrel::avi::detail
