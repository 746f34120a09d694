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
  report_.idx1Offset = idx1.offset;
  At(idx1.offset);
  if (idx1.size % 16 != 0) {
    Error("'idx1' has size " + std::to_string(idx1.size) +
          ", not a multiple of 16");
  }
  // Read a block at a time: the entries kept are all the memory it takes.
  std::vector<uint8_t> block(kIndexBlock);
  const uint64_t length = idx1.size - idx1.size % 16;
  for (uint64_t done = 0; done < length;) {
    const auto n =
        static_cast<size_t>(std::min<uint64_t>(block.size(), length - done));
    if (!Read(idx1.DataBegin() + done, block.data(), n)) {
      Error("cannot read 'idx1' at " + Hex(idx1.DataBegin() + done));
      break;
    }
    for (size_t k = 0; k + 16 <= n; k += 16) {
      report_.idx1.push_back({Le32(&block[k]), Le32(&block[k + 4]),
                              Le32(&block[k + 8]), Le32(&block[k + 12])});
    }
    done += n;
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
  for (size_t k = 0; k < report_.idx1.size() && !Saturated(); ++k) {
    const Idx1Entry &e = report_.idx1[k];
    At(report_.idx1Offset + 8 + 16 * static_cast<uint64_t>(k));
    const uint64_t target = base + e.offset;
    const std::string at = "'idx1' entry " + std::to_string(k) + " ('" +
                           FourccText(e.id) + "', offset " +
                           std::to_string(e.offset) + ")";
    if (k > 0 && target <= previous) {
      Error(at + ": not behind the previous entry's chunk");
    }
    previous = target;
    if (e.id == kRec) {
      const auto it = std::lower_bound(
          recLists_.begin(), recLists_.end(), target,
          [](const auto &r, uint64_t o) { return r.first < o; });
      if (it == recLists_.end() || it->first != target) {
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
    for (size_t k = 0; k < stream.superIndex.size() && !Saturated(); ++k) {
      CheckStdIndex(static_cast<int>(s), stream, k);
    }
  }
  for (const IndexChunkInfo &chunk : report_.indexChunks) {
    At(chunk.offset);
    if (!chunk.referenced) {
      Error("standard index chunk " + Quoted(chunk.id) + " at " +
            Hex(chunk.offset) + " is named by no super-index entry");
    }
  }
}

void Checker::CheckStdIndex(int s, StreamInfo &stream, size_t k) {
  const SuperIndexEntry &entry = stream.superIndex[k];
  At(stream.superIndexOffset + 32 + 16 * static_cast<uint64_t>(k));
  const std::string at = "stream " + std::to_string(s) + " super-index entry " +
                         std::to_string(k) + " (qwOffset " + Hex(entry.offset) +
                         ")";
  IndexChunkInfo *found = IndexChunkAt(entry.offset);
  if (found == nullptr) {
    Error(at + ": no standard index chunk there but " + Describe(entry.offset));
    return;
  }
  IndexChunkInfo &chunk = *found;
  if (chunk.referenced) {
    Error(at + ": the index chunk is named by an earlier entry too");
  }
  chunk.referenced = true;
  if (chunk.stream != s) {
    Error(at + ": the index chunk is " + Quoted(chunk.id) +
          ", which names stream " + std::to_string(chunk.stream));
  }
  if (entry.size != static_cast<uint64_t>(chunk.size) + 8) {
    Error(at + ": dwSize " + std::to_string(entry.size) +
          ", but the index chunk with its header is " +
          std::to_string(static_cast<uint64_t>(chunk.size) + 8) + " bytes");
  }
  if (!ReadStdIndexHeader(chunk, at))
    return;
  const uint32_t n = chunk.entriesInUse;
  const uint32_t chunkId = chunk.chunkId;
  const uint64_t baseOffset = chunk.baseOffset;
  if (chunkId != stream.superIndexChunkId) {
    Error(at + ": the index chunk's dwChunkId " + Quoted(chunkId) +
          " differs from the 'indx' dwChunkId '" +
          FourccText(stream.superIndexChunkId) + "'");
  }
  if (StreamNumberOf(chunkId) != s) {
    Error(at + ": dwChunkId " + Quoted(chunkId) + " does not name stream " +
          std::to_string(s));
  }
  if (static_cast<uint64_t>(n) * 8 + 24 > chunk.size) {
    Error(at + ": " + std::to_string(n) +
          " entries do not fit the index chunk of size " +
          std::to_string(chunk.size));
    return;
  }
  // qwBaseOffset is where the writer counts from: this writer takes its
  // segment's RIFF header, FFmpeg its 'movi' list. Each entry must then
  // lead to a chunk of the stream in the same segment.
  if (baseOffset >= file_.Size()) {
    Error(at + ": qwBaseOffset " + Hex(baseOffset) +
          " lies past the end of the file");
    return;
  }
  std::vector<uint8_t> entries(std::min<size_t>(kIndexBlock, size_t{8} * n));
  uint64_t total = 0;
  for (uint32_t j = 0; j < n && !Saturated(); ++j) {
    const size_t inBlock = (size_t{8} * j) % entries.size();
    if (inBlock == 0) {
      const size_t count = std::min(entries.size(), size_t{8} * (n - j));
      if (!Read(chunk.offset + 32 + size_t{8} * j, entries.data(), count)) {
        Error(at + ": cannot read the index entries");
        return;
      }
    }
    At(chunk.offset + 32 + uint64_t{8} * j);
    const uint32_t dwOffset = Le32(&entries[inBlock]);
    const uint32_t dwSize = Le32(&entries[inBlock + 4]);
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
    // A stream's chunks may come under several two-character codes
    // ('00dc' frames, '00pc' palette changes): the index covers them all.
    if (StreamNumberOf(data->id) != s) {
      Error(e + ": the chunk at " + Hex(target) + " is '" +
            FourccText(data->id) + "', not a chunk of stream " +
            std::to_string(s));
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
  At(stream.superIndexOffset + 32 + 16 * static_cast<uint64_t>(k));
  const uint32_t sampleSize = stream.header.sampleSize;
  const uint64_t duration = sampleSize != 0 ? total / sampleSize : n;
  if (entry.duration != duration && !Saturated()) {
    Error(at + ": dwDuration " + std::to_string(entry.duration) +
          ", but its index covers " + std::to_string(duration));
  }
}

bool Checker::ReadStdIndexHeader(IndexChunkInfo &chunk, const std::string &at) {
  if (chunk.size < 24) {
    Error(at + ": the index chunk's size " + std::to_string(chunk.size) +
          " is too small for its header");
    return false;
  }
  uint8_t head[32];
  if (!Read(chunk.offset, head, sizeof head)) {
    Error(at + ": cannot read the index chunk");
    return false;
  }
  chunk.hasHeader = true;
  chunk.longsPerEntry = Le16(head + 8);
  chunk.indexSubType = head[10];
  chunk.indexType = head[11];
  chunk.entriesInUse = Le32(head + 12);
  chunk.chunkId = Le32(head + 16);
  chunk.baseOffset = Le64(head + 20);
  if (chunk.longsPerEntry != 2 || chunk.indexSubType != 0 ||
      chunk.indexType != 1) {
    Error(at + ": the index chunk has wLongsPerEntry " +
          std::to_string(chunk.longsPerEntry) + ", bIndexSubType " +
          std::to_string(chunk.indexSubType) + ", bIndexType " +
          std::to_string(chunk.indexType) +
          "; expected 2, 0, 1 (an index of chunks)");
  }
  return true;
}

void Checker::ReadNamedStdIndexes() {
  for (size_t s = 0; s < report_.streams.size() && !Saturated(); ++s) {
    const StreamInfo &stream = report_.streams[s];
    for (size_t k = 0; k < stream.superIndex.size() && !Saturated(); ++k) {
      const SuperIndexEntry &entry = stream.superIndex[k];
      At(stream.superIndexOffset + 32 + 16 * static_cast<uint64_t>(k));
      const std::string at = "stream " + std::to_string(s) +
                             " super-index entry " + std::to_string(k) +
                             " (qwOffset " + Hex(entry.offset) + ")";
      uint8_t bytes[8];
      int named = -1;
      if (!Read(entry.offset, bytes, 8) || !IsStdIndexId(Le32(bytes), named)) {
        Error(at + ": no standard index chunk there but " +
              Describe(entry.offset));
        continue;
      }
      IndexChunkInfo info;
      info.id = Le32(bytes);
      info.offset = entry.offset;
      info.size = Le32(bytes + 4);
      info.stream = named;
      info.referenced = true;
      for (size_t g = 0; g < report_.segments.size(); ++g) {
        if (report_.segments[g].offset <= entry.offset)
          info.segment = static_cast<uint32_t>(g);
      }
      if (ReadStdIndexHeader(info, at)) {
        Record({info.offset, info.id, info.size, 0});
        report_.indexChunks.push_back(info);
      }
    }
  }
  std::sort(report_.indexChunks.begin(), report_.indexChunks.end(),
            [](const IndexChunkInfo &a, const IndexChunkInfo &b) {
              return a.offset < b.offset;
            });
}

void Checker::CountIndexedChunks() {
  for (StreamInfo &stream : report_.streams)
    stream.indexedChunks = 0;
  const auto streams = report_.streams.size();
  std::vector<bool> bySuperIndex(streams, false);
  for (const IndexChunkInfo &chunk : report_.indexChunks) {
    if (chunk.referenced && chunk.hasHeader && chunk.stream >= 0 &&
        static_cast<size_t>(chunk.stream) < streams) {
      report_.streams[static_cast<size_t>(chunk.stream)].indexedChunks +=
          chunk.entriesInUse;
      bySuperIndex[static_cast<size_t>(chunk.stream)] = true;
    }
  }
  for (const Idx1Entry &e : report_.idx1) {
    const int s = StreamNumberOf(e.id);
    if (s >= 0 && static_cast<size_t>(s) < streams &&
        !bySuperIndex[static_cast<size_t>(s)])
      ++report_.streams[static_cast<size_t>(s)].indexedChunks;
  }
}

void Checker::CheckCoverage() {
  // Every data chunk is named by the indexes a reader uses: 'idx1' in the
  // first segment, and the stream's standard indexes whenever it has a
  // super index (readers that find one use it alone) or the file has
  // several segments. The chunk's two-character code does not matter.
  const bool severalSegments = report_.segments.size() > 1;
  for (size_t s = 0; s < report_.streams.size() && !Saturated(); ++s) {
    const StreamInfo &stream = report_.streams[s];
    const bool needsStd = severalSegments || !stream.superIndex.empty();
    size_t missingIdx1 = 0, missingStd = 0;
    const ChunkInfo *firstIdx1 = nullptr, *firstStd = nullptr;
    for (const ChunkInfo &c : stream.chunks) {
      if (c.segment == 0 && report_.segments[0].hasIdx1 && !c.inIdx1) {
        if (missingIdx1++ == 0)
          firstIdx1 = &c;
      }
      if (needsStd && stream.hasSuperIndex && !c.inStdIndex) {
        if (missingStd++ == 0)
          firstStd = &c;
      }
    }
    if (firstIdx1 != nullptr) {
      At(firstIdx1->offset);
      Error("stream " + std::to_string(s) + ": " + std::to_string(missingIdx1) +
            " chunks of the first segment have no 'idx1' entry, the first "
            "at " +
            Hex(firstIdx1->offset) + " (" + Quoted(firstIdx1->id) + ")");
    }
    if (firstStd != nullptr) {
      At(firstStd->offset);
      Error("stream " + std::to_string(s) + ": " + std::to_string(missingStd) +
            " chunks are in no standard index, the first at " +
            Hex(firstStd->offset) + " (" + Quoted(firstStd->id) + ")");
    }
    if (severalSegments && !stream.chunks.empty() && !stream.hasSuperIndex) {
      At(stream.chunks.front().offset);
      Error("stream " + std::to_string(s) +
            " has chunks in a file of several segments but no 'indx'");
    }
  }
  if (severalSegments && !report_.hasOdml) {
    At(report_.segments[1].offset);
    Error("the file has 'AVIX' segments but no LIST 'odml'");
  }
}

} // namespace sandrel::avi::detail
