// The indexes checked in step with the chunk walk: 'idx1' and each
// stream's standard index chunks are read a block at a time, and every
// entry waits in its cursor until the walk reaches the chunk it names.
#include "avi/AviChecker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace sandrel::avi::detail {

namespace {

// Takes the offset as the entry stores it, so callers that hold an absolute target subtract the
// base first.
std::string Idx1Name(uint64_t number, uint32_t id, uint64_t offset) {
  return "'idx1' entry " + std::to_string(number) + " ('" + FourccText(id) +
         "', offset " + std::to_string(offset) + ")";
}

} // namespace

// Settles what the offsets of 'idx1' count from, then either fetches the first entry for the walk
// or, if data chunks are not walked, reads through the entries for their totals. moviOffset is the
// offset of the 'movi' list's header, whose type FOURCC lies 8 bytes in.
void Checker::StartIdx1(const Header &idx1, uint64_t moviOffset) {
  Segment().hasIdx1 = true;
  report_.idx1Offset = idx1.offset;
  At(idx1.offset);
  if (idx1.size % 16 != 0) {
    Error("idx1", "'idx1' has size " + std::to_string(idx1.size) +
                      ", not a multiple of 16");
  }
  report_.idx1Entries = idx1.size / 16;
  if (report_.hasMainHeader && (report_.main.flags & kHasIndex) == 0) {
    Warning("idx1", "the file has 'idx1' but 'avih' lacks AVIF_HASINDEX "
                    "(GStreamer then does not use it)");
  }
  // Offsets count from the 'movi' FOURCC, or from the start of the file
  // (GStreamer): readers decide by the first entry, and so does this.
  idx1_.base = moviOffset + 8;
  uint8_t first[16];
  // The base matters only when entries are matched with chunks, so the file is not probed without
  // the walk.
  if (options_.dataChunks && report_.idx1Entries > 0 &&
      Read(idx1.DataBegin(), first, 16)) {
    // Tells whether the chunk named by the first entry lies at target. An entry for a 'rec ' list
    // leads to a 'LIST' header, so there the list type at byte 8 has to be compared as well.
    const auto names = [&](uint64_t target) {
      // The header only (and a list's type): never a chunk's data.
      uint8_t head[12];
      const bool rec = Le32(first) == kRec;
      if (!Read(target, head, rec ? 12 : 8))
        return false;
      if (rec)
        return Le32(head) == kList && Le32(head + 8) == kRec;
      return Le32(head) == Le32(first);
    };
    const uint32_t offset = Le32(first + 8);
    // The file start is chosen only if the usual reading fails and this one fits; if both or
    // neither fit, the 'movi' base stays. With the 'movi' list at 2048 the base is 2056, and a
    // first chunk at 2060 has offset 4. A writer that counts from the file start stores 2060,
    // which would lead to 4116.
    if (!names(idx1_.base + offset) && names(offset)) {
      idx1_.base = 0;
      report_.idx1FromFileStart = true;
    }
  }
  if (options_.keepChunks && (options_.dataChunks || options_.indexes)) {
    // A reader of its own makes the copy, so the one started below still begins at the first
    // entry.
    EntryReader all;
    all.Start(idx1.DataBegin(), report_.idx1Entries, 16);
    while (const uint8_t *e = all.Next(file_)) {
      report_.idx1.push_back({Le32(e), Le32(e + 4), Le32(e + 8), Le32(e + 12)});
    }
  }
  idx1_.reader.Start(idx1.DataBegin(), report_.idx1Entries, 16);
  if (options_.dataChunks) {
    idx1_.active = true;
    NextIdx1();
  } else if (options_.indexes) {
    CountIdx1();
  }
}

// Fetches the next entry that lies behind the last accepted one and leaves it in pending, or
// leaves pending invalid at the end of the index.
void Checker::NextIdx1() {
  idx1_.pending.valid = false;
  while (const uint8_t *e = idx1_.reader.Next(file_)) {
    const uint32_t id = Le32(e), offset = Le32(e + 8), length = Le32(e + 12);
    const int s = StreamNumberOf(id);
    // The totals are taken before the order check, so entries rejected below still count. A 'rec '
    // entry names a group of chunks, not data of a stream, and is left out.
    if (s >= 0 && id != kRec) {
      ++idx1Count_[static_cast<size_t>(s)];
      idx1Bytes_[static_cast<size_t>(s)] += length;
    }
    const uint64_t target = idx1_.base + offset;
    At(idx1_.reader.Position());
    // Targets must rise strictly, so a duplicate is rejected too. A rejected entry does not move
    // previousTarget: of the targets 100, 300, 200, 400 only 200 is reported.
    if (idx1_.any && target <= idx1_.previousTarget) {
      Error("index-order", Idx1Name(idx1_.reader.Number(), id, offset) +
                               ": not behind the previous entry's chunk");
      continue;
    }
    idx1_.any = true;
    idx1_.previousTarget = target;
    idx1_.pending = {true,
                     idx1_.reader.Number(),
                     idx1_.reader.Position(),
                     target,
                     id,
                     Le32(e + 4),
                     length,
                     false};
    return;
  }
  // Next() returns null at the end as well as on a failed read; Failed() tells the two apart.
  if (idx1_.reader.Failed()) {
    Error("read-error",
          "cannot read 'idx1' at " + Hex(idx1_.reader.Position()));
  }
}

// Returns the waiting entry if it names the chunk at offset, else null. Calls must come with
// rising offsets: entries that point before offset are reported and dropped, while one that points
// beyond it keeps waiting. The result points into the cursor and is overwritten by the next
// NextIdx1().
const PendingEntry *Checker::Idx1At(uint64_t offset) {
  while (idx1_.pending.valid && idx1_.pending.target < offset && !Saturated()) {
    const PendingEntry &e = idx1_.pending;
    At(e.position);
    Error("idx1-entry", Idx1Name(e.number, e.id, e.target - idx1_.base) +
                            ": points at " + Hex(e.target) + ", where lies " +
                            Describe(e.target));
    NextIdx1();
  }
  return idx1_.pending.valid && idx1_.pending.target == offset ? &idx1_.pending
                                                               : nullptr;
}

// Uses up the reader to total the chunks and bytes of the streams. It checks neither order nor
// targets, as no walk follows to match them.
void Checker::CountIdx1() {
  while (const uint8_t *e = idx1_.reader.Next(file_)) {
    const int s = StreamNumberOf(Le32(e));
    if (s >= 0 && Le32(e) != kRec) {
      ++idx1Count_[static_cast<size_t>(s)];
      idx1Bytes_[static_cast<size_t>(s)] += Le32(e + 12);
    }
  }
}

// Prepares the per-stream state once; later calls return at once, so each function that needs the
// state can call this first. The arrays are sized by the number of streams, so all 'strl' lists
// must have been parsed by then.
void Checker::StartSuperIndexes() {
  if (cursorsStarted_)
    return;
  cursorsStarted_ = true;
  const size_t streams = report_.streams.size();
  std_.resize(streams);
  missingIdx1_.assign(streams, 0);
  firstMissingIdx1_.assign(streams, {0, 0});
  for (const StreamInfo &stream : report_.streams) {
    for (const SuperIndexEntry &e : stream.superIndex)
      namedIndexChunks_.push_back(e.offset);
  }
  // Sorting brings equal offsets of all streams side by side. An offset named three times gives
  // two errors.
  std::sort(namedIndexChunks_.begin(), namedIndexChunks_.end());
  for (size_t k = 1; k < namedIndexChunks_.size(); ++k) {
    if (namedIndexChunks_[k] == namedIndexChunks_[k - 1]) {
      At(namedIndexChunks_[k]);
      Error("indx", "the index chunk at " + Hex(namedIndexChunks_[k]) +
                        " is named by more than one super-index entry");
    }
  }
  if (!options_.dataChunks)
    return;
  // Fetches a first entry for each stream with a super index, so that StdAt has something to
  // compare. Without the walk the cursors stay untouched for ReadNamedStdIndexes.
  for (size_t s = 0; s < streams; ++s) {
    if (report_.streams[s].hasSuperIndex)
      NextStdEntry(s);
  }
}

// Goes through the super-index entries of stream s until one leads to a usable index chunk, and
// sets the cursor on its entries. Returns false when none is left or Saturated() holds. nextEntry
// advances before any check, so a bad entry is not tried again.
bool Checker::OpenStdIndex(size_t s) {
  StdCursor &cursor = std_[s];
  StreamInfo &stream = report_.streams[s];
  while (cursor.nextEntry < stream.superIndex.size() && !Saturated()) {
    const size_t k = cursor.nextEntry++;
    const SuperIndexEntry &entry = stream.superIndex[k];
    // The entries of the super index lie behind the 8-byte chunk header and the 24-byte index
    // header, so entry 2 is 64 bytes from the start of 'indx'.
    At(stream.superIndexOffset + 32 + 16 * static_cast<uint64_t>(k));
    const std::string at = "stream " + std::to_string(s) +
                           " super-index entry " + std::to_string(k) +
                           " (qwOffset " + Hex(entry.offset) + ")";
    uint8_t bytes[8];
    int named = -1;
    if (!Read(entry.offset, bytes, 8) || !IsStdIndexId(Le32(bytes), named)) {
      const std::string text =
          at + ": no standard index chunk there but " + Describe(entry.offset);
      // Past the end of a file that turns out to be cut short, the cut
      // says it all.
      if (entry.offset + 8 > file_.Size())
        pastTheEnd_.emplace_back(position_, text);
      else
        Error("indx", text);
      continue;
    }
    IndexChunkInfo info;
    info.id = Le32(bytes);
    info.offset = entry.offset;
    info.size = Le32(bytes + 4);
    info.stream = named;
    info.referenced = true;
    if (named != static_cast<int>(s)) {
      Error("indx", at + ": the index chunk is " + Quoted(info.id) +
                        ", which names stream " + std::to_string(named));
    }
    // The super index counts the 8-byte chunk header and the chunk's own size does not: a chunk of
    // size 4096 needs dwSize 4104. The sum is made in 64 bits so that it cannot wrap.
    if (entry.size != static_cast<uint64_t>(info.size) + 8) {
      Error("indx", at + ": dwSize " + std::to_string(entry.size) +
                        ", but the index chunk with its header is " +
                        std::to_string(static_cast<uint64_t>(info.size) + 8) +
                        " bytes");
    }
    const bool read = ReadStdIndexHeader(info, at);
    if (!options_.dataChunks && read)
      Record({info.offset, info.id, info.size, 0});
    // Listed even if its header could not be read; hasHeader is then false and CountIndexedChunks
    // passes over it.
    report_.indexChunks.push_back(info);
    if (!read)
      continue;
    const uint32_t n = info.entriesInUse;
    if (info.chunkId != stream.superIndexChunkId) {
      Error("std-index", at + ": the index chunk's dwChunkId " +
                             Quoted(info.chunkId) +
                             " differs from the 'indx' dwChunkId '" +
                             FourccText(stream.superIndexChunkId) + "'");
    }
    if (StreamNumberOf(info.chunkId) != static_cast<int>(s)) {
      Error("std-index", at + ": dwChunkId " + Quoted(info.chunkId) +
                             " does not name stream " + std::to_string(s));
    }
    // In 64 bits, because an entry count of 0x20000000 times 8 would wrap to 0 in 32. A chunk of
    // size 4096 has room for (4096 - 24) / 8 = 509 entries.
    if (static_cast<uint64_t>(n) * 8 + 24 > info.size) {
      Error("std-index", at + ": " + Count(n, "entry") +
                             " do not fit the index chunk of size " +
                             std::to_string(info.size));
      continue;
    }
    // qwBaseOffset is where the writer counts from: this writer takes its
    // segment's RIFF header, FFmpeg its 'movi' list, mencoder the first
    // chunk's data. Each entry leads to a chunk of the stream.
    if (info.baseOffset >= file_.Size()) {
      Error("std-index", at + ": qwBaseOffset " + Hex(info.baseOffset) +
                             " lies past the end of the file");
      continue;
    }
    cursor.open = true;
    cursor.superEntry = k;
    // An index rather than a pointer, since indexChunks may move its elements when it grows.
    cursor.chunk = report_.indexChunks.size() - 1;
    cursor.at = at;
    cursor.base = info.baseOffset;
    // The totals start anew for each index chunk, because CloseStdIndex compares them with one
    // super-index entry. The cursor's any and previousTarget are left alone, so the order check
    // runs across all index chunks of the stream.
    cursor.bytes = 0;
    cursor.entries = 0;
    cursor.reader.Start(info.offset + 32, n, 8);
    return true;
  }
  return false;
}

// Ends the open index chunk: adds its bytes to the stream and compares its totals with the
// super-index entry that led to it. After a failed read the totals cover only the entries read up
// to then.
void Checker::CloseStdIndex(size_t s) {
  StdCursor &cursor = std_[s];
  StreamInfo &stream = report_.streams[s];
  cursor.open = false;
  stream.indexedBytes += cursor.bytes;
  const SuperIndexEntry &entry = stream.superIndex[cursor.superEntry];
  At(stream.superIndexOffset + 32 +
     16 * static_cast<uint64_t>(cursor.superEntry));
  // With a sample size the duration is counted in samples, so 17640 bytes at 4 bytes each are
  // 4410. With 0, one chunk is one unit, as with video frames.
  const uint32_t sampleSize = stream.header.sampleSize;
  const uint64_t duration =
      sampleSize != 0 ? cursor.bytes / sampleSize : cursor.entries;
  if (entry.duration != duration) {
    Error("indx", cursor.at + ": dwDuration " + std::to_string(entry.duration) +
                      ", but its index covers " + std::to_string(duration));
  }
}

// Leaves the next usable entry of stream s in pending. At the end of an index chunk it closes that
// one and opens the next, so callers see the entries of all index chunks as one sequence. pending
// stays invalid when they run out.
void Checker::NextStdEntry(size_t s) {
  StdCursor &cursor = std_[s];
  cursor.pending.valid = false;
  while (!Saturated()) {
    if (!cursor.open && !OpenStdIndex(s))
      return;
    const uint8_t *e = cursor.reader.Next(file_);
    if (e == nullptr) {
      if (cursor.reader.Failed()) {
        At(cursor.reader.Position());
        Error("read-error", cursor.at + ": cannot read the index entries");
      }
      CloseStdIndex(s);
      continue;
    }
    const uint32_t dwOffset = Le32(e);
    const uint32_t dwSize = Le32(e + 4);
    // The top bit of dwSize marks a chunk that is no key frame and must be masked out: 0x80001000
    // is a size of 0x1000 without a key frame.
    const uint32_t size = dwSize & ~kNotKeyFrame;
    // Counted before the checks below, so that a rejected entry does not also make dwDuration look
    // wrong.
    ++cursor.entries;
    cursor.bytes += size;
    At(cursor.reader.Position());
    const std::string at = cursor.at + ", standard index entry " +
                           std::to_string(cursor.reader.Number()) +
                           " (dwOffset " + std::to_string(dwOffset) + ")";
    // Keeps the subtraction below from wrapping round to a huge target.
    if (cursor.base + dwOffset < 8) {
      Error("std-index-entry", at + ": points before the start of the file");
      continue;
    }
    // dwOffset leads to the chunk's data, its header lies 8 bytes before.
    const uint64_t target = cursor.base + dwOffset - 8;
    if (cursor.any && target <= cursor.previousTarget) {
      Error("index-order", at + ": not behind the previous entry's chunk "
                                "(the entries are out of file order)");
      continue;
    }
    cursor.any = true;
    cursor.previousTarget = target;
    // Standard index entries hold no chunk id or 'idx1' flags, so these two stay 0.
    cursor.pending = {true,
                      cursor.reader.Number(),
                      cursor.reader.Position(),
                      target,
                      0,
                      0,
                      size,
                      (dwSize & kNotKeyFrame) == 0};
    return;
  }
}

// Does for one stream's standard indexes what Idx1At does for 'idx1', and likewise needs rising
// offsets. A waiting entry belongs to the index chunk still open, since that is closed only when
// the next entry is fetched; so cursor.at and cursor.base fit it in the message.
const PendingEntry *Checker::StdAt(size_t s, uint64_t offset) {
  StdCursor &cursor = std_[s];
  while (cursor.pending.valid && cursor.pending.target < offset &&
         !Saturated()) {
    const PendingEntry &e = cursor.pending;
    At(e.position);
    Error("std-index-entry", cursor.at + ", standard index entry " +
                                 std::to_string(e.number) + " (dwOffset " +
                                 std::to_string(e.target + 8 - cursor.base) +
                                 "): points at " + Hex(e.target) +
                                 ", where lies " + Describe(e.target));
    NextStdEntry(s);
  }
  return cursor.pending.valid && cursor.pending.target == offset
             ? &cursor.pending
             : nullptr;
}

// Reports the entries left over after the walk, which name no chunk it met. Asking for UINT64_MAX
// puts every real target before the offset. In a truncated file, entries for the lost part would
// be reported one by one, so nothing is drained.
void Checker::DrainIndexes() {
  if (report_.truncated)
    return;
  StartSuperIndexes();
  if (idx1_.active)
    Idx1At(UINT64_MAX);
  for (size_t s = 0; s < std_.size(); ++s) {
    if (report_.streams[s].hasSuperIndex) {
      StdAt(s, UINT64_MAX);
      // Picks up a cursor that has no waiting entry although index entries remain, such as one for
      // which none was fetched at the start.
      while (std_[s].open ||
             std_[s].nextEntry < report_.streams[s].superIndex.size()) {
        if (Saturated())
          break;
        NextStdEntry(s);
        StdAt(s, UINT64_MAX);
      }
    }
  }
}

// Fills in chunk from the 8-byte chunk header and the 24 bytes of index header behind it. Only a
// header that is too small or unreadable gives false; unexpected types are reported, and the
// entries are then still read as 8-byte ones.
bool Checker::ReadStdIndexHeader(IndexChunkInfo &chunk, const std::string &at) {
  if (chunk.size < 24) {
    Error("std-index", at + ": the index chunk's size " +
                           std::to_string(chunk.size) +
                           " is too small for its header");
    return false;
  }
  uint8_t head[32];
  if (!Read(chunk.offset, head, sizeof head)) {
    Error("read-error", at + ": cannot read the index chunk");
    return false;
  }
  chunk.hasHeader = true;
  chunk.longsPerEntry = Le16(head + 8);
  chunk.indexSubType = head[10];
  chunk.indexType = head[11];
  chunk.entriesInUse = Le32(head + 12);
  chunk.chunkId = Le32(head + 16);
  chunk.baseOffset = Le64(head + 20);
  // Two longs are one entry: the offset and the size of a chunk.
  if (chunk.longsPerEntry != 2 || chunk.indexSubType != 0 ||
      chunk.indexType != 1) {
    Error("std-index", at + ": the index chunk has wLongsPerEntry " +
                           std::to_string(chunk.longsPerEntry) +
                           ", bIndexSubType " +
                           std::to_string(chunk.indexSubType) +
                           ", bIndexType " + std::to_string(chunk.indexType) +
                           "; expected 2, 0, 1 (an index of chunks)");
  }
  return true;
}

// Adds up the indexed bytes when the data chunks are not walked. With the walk on,
// StartSuperIndexes would already have taken entries from the cursors. OpenStdIndex makes its
// usual checks, but targets and dwDuration are not compared, as neither NextStdEntry nor
// CloseStdIndex is involved.
void Checker::ReadNamedStdIndexes() {
  StartSuperIndexes();
  for (size_t s = 0; s < report_.streams.size() && !Saturated(); ++s) {
    StdCursor &cursor = std_[s];
    while (OpenStdIndex(s)) {
      // Only the sizes, for the streams' byte counts.
      while (const uint8_t *e = cursor.reader.Next(file_)) {
        ++cursor.entries;
        cursor.bytes += Le32(e + 4) & ~kNotKeyFrame;
      }
      cursor.open = false;
      report_.streams[s].indexedBytes += cursor.bytes;
    }
  }
}

// Settles how many chunks and bytes of each stream are indexed: from its standard indexes if at
// least one had a readable header, otherwise from 'idx1'. The two are not added, since they may
// name the same chunks. Counts are set to 0 first, so a repeated call gives the same result.
void Checker::CountIndexedChunks() {
  const auto streams = report_.streams.size();
  std::vector<bool> bySuperIndex(streams, false);
  for (StreamInfo &stream : report_.streams)
    stream.indexedChunks = 0;
  for (const IndexChunkInfo &chunk : report_.indexChunks) {
    // The stream number comes from the index chunk's id and may name a stream the file does not
    // have.
    if (chunk.referenced && chunk.hasHeader && chunk.stream >= 0 &&
        static_cast<size_t>(chunk.stream) < streams) {
      report_.streams[static_cast<size_t>(chunk.stream)].indexedChunks +=
          chunk.entriesInUse;
      bySuperIndex[static_cast<size_t>(chunk.stream)] = true;
    }
  }
  for (size_t s = 0; s < streams; ++s) {
    // The byte total is replaced too, so that both figures come from the same index.
    if (!bySuperIndex[s]) {
      report_.streams[s].indexedChunks = idx1Count_[s];
      report_.streams[s].indexedBytes = idx1Bytes_[s];
    }
  }
}

// Reports chunks that were found without an index entry. It needs the counts of missing entries to
// be complete, and gives one error per stream and kind of index, with the count and the first
// place.
void Checker::CheckCoverage() {
  // Every data chunk is named by the indexes a reader uses: 'idx1' in the
  // first segment, and the stream's standard indexes whenever it has a
  // super index (readers that find one use it alone) or the file has
  // several segments. The chunk's two-character code does not matter.
  const bool severalSegments = report_.segments.size() > 1;
  StartSuperIndexes();
  for (size_t s = 0; s < report_.streams.size(); ++s) {
    const StreamInfo &stream = report_.streams[s];
    if (missingIdx1_[s] > 0) {
      const auto &[offset, id] = firstMissingIdx1_[s];
      At(offset);
      const uint64_t n = missingIdx1_[s];
      Error("not-indexed", "stream " + std::to_string(s) + ": " +
                               Count(n, "chunk") + " of the first segment " +
                               (n == 1 ? "has" : "have") +
                               " no 'idx1' entry, the first at " + Hex(offset) +
                               " (" + Quoted(id) + ")");
    }
    // A super index without entries in a single segment asks for nothing, as 'idx1' serves there.
    // A stream with no 'indx' at all is left to the check below.
    const bool needsStd = severalSegments || !stream.superIndex.empty();
    if (needsStd && stream.hasSuperIndex && std_[s].missing > 0) {
      const uint64_t n = std_[s].missing;
      At(std_[s].firstMissing);
      Error("not-indexed", "stream " + std::to_string(s) + ": " +
                               Count(n, "chunk") + (n == 1 ? " is" : " are") +
                               " in no standard index, the first at " +
                               Hex(std_[s].firstMissing) + " (" +
                               Quoted(std_[s].firstMissingId) + ")");
    }
    if (severalSegments && stream.walkedChunks > 0 && !stream.hasSuperIndex) {
      At(stream.strhOffset);
      Error("indx", "stream " + std::to_string(s) +
                        " has chunks in a file of several segments but no "
                        "'indx'");
    }
  }
  if (severalSegments && !report_.hasOdml) {
    // With several segments there is a second one, and the error is placed on it.
    At(report_.segments[1].offset);
    Error("odml", "the file has 'AVIX' segments but no LIST 'odml'");
  }
}

// Compares the lengths in the headers with what the walk counted, so it must run after it.
// Differences are warnings, not errors.
void Checker::CheckLengths() {
  // Readers go by the indexes; a length that disagrees gives a wrong
  // duration in some of them (MediaInfo, players' seek bars).
  const StreamInfo *video = nullptr;
  for (size_t s = 0; s < report_.streams.size(); ++s) {
    const StreamInfo &stream = report_.streams[s];
    // Only the first video stream is kept, to be compared with the frame count of 'dmlh'.
    if (video == nullptr && stream.header.fccType == kVids)
      video = &stream;
    const uint32_t sampleSize = stream.header.sampleSize;
    // The unit follows the sample size: 176400 bytes at 4 bytes each must have dwLength 44100,
    // while with a sample size of 0 the chunks are counted. Bytes short of a whole sample are
    // dropped by the division.
    const uint64_t units =
        sampleSize != 0 ? stream.walkedBytes / sampleSize : stream.walkedChunks;
    if (stream.header.length != units) {
      At(stream.strhOffset);
      Warning("length",
              "stream " + std::to_string(s) + ": 'strh' dwLength is " +
                  std::to_string(stream.header.length) +
                  ", but its chunks hold " +
                  (sampleSize != 0 ? Count(units, "sample") + " of " +
                                         std::to_string(sampleSize) + " bytes"
                                   : Count(units, "chunk")));
    }
  }
  // One chunk of the video stream is taken as one frame.
  if (report_.hasOdml && video != nullptr &&
      report_.odmlTotalFrames != video->walkedChunks) {
    At(dmlhOffset_);
    Warning("total-frames", "'dmlh' dwTotalFrames is " +
                                std::to_string(report_.odmlTotalFrames) +
                                ", but the video stream has " +
                                Count(video->walkedChunks, "frame"));
  }
}

} // namespace sandrel::avi::detail
