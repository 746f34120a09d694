// The header region's bytes from a snapshot, and Close's finalisation of a
// snapshot.
#include "HeaderLayout.h"

#include <algorithm>

#include "Flags.h"
#include "HeaderReserve.h"

namespace sandrel::format {
namespace {

// Appends little-endian values and blocks to the region's buffer.
class Bytes {
public:
  explicit Bytes(std::vector<uint8_t> &out) : out_(out) {}
  void Put32(uint32_t value) {
    uint8_t bytes[4];
    format::Put32(bytes, value);
    Put(bytes, 4);
  }
  void Put64(uint64_t value) {
    uint8_t bytes[8];
    format::Put64(bytes, value);
    Put(bytes, 8);
  }
  void Put(const void *data, size_t count) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    out_.insert(out_.end(), bytes, bytes + count);
  }
  void Zeros(size_t count) { out_.insert(out_.end(), count, 0); }
  /// Appends size bytes that encode fills in.
  template <typename Encode> void Record(size_t size, Encode encode) {
    // The encoder writes straight into the region's buffer, so its span must not outlive the call:
    // the next append may move the storage.
    const size_t at = out_.size();
    out_.resize(at + size);
    encode(std::span<uint8_t>(out_.data() + at, size));
  }
  void ChunkHeader(uint32_t id, uint32_t size) {
    const auto header = format::ChunkHeader(id, size);
    Put(header.data(), header.size());
  }
  void ListHeader(uint32_t type, uint32_t size) {
    const auto header = format::ListHeader(kList, size, type);
    Put(header.data(), header.size());
  }

private:
  std::vector<uint8_t> &out_;
};

uint64_t SuperIndexBytes(const HeaderStream &stream) {
  return stream.superIndex.empty()
             ? 0
             : kSuperIndexFixedBytes +
                   uint64_t{kSuperIndexEntryBytes} * stream.superIndex.size();
}

// The whole list, header included: a 40-byte format without super index takes 84 + 40 = 124 bytes.
// The result has to match to the byte what PutStreamList appends, since BuildHeaderRegion derives
// the filler offsets from it before anything is laid down.
uint64_t StreamListBytes(const HeaderStream &stream) {
  return kStreamListFixedBytes + PaddedSize(stream.format.size()) +
         SuperIndexBytes(stream);
}

uint64_t MarkerListBytes(const HeaderSnapshot &snapshot) {
  return snapshot.markerPayload.empty()
             ? 0
             : kListHeaderBytes + PaddedSize(snapshot.markerPayload.size());
}

void PutStreamList(Bytes &bytes, const HeaderStream &stream) {
  const auto formatSize = static_cast<uint32_t>(stream.format.size());
  // The list's size leaves out its own id and size field: 124 bytes in all are stored as 116.
  bytes.ListHeader(kStrl, static_cast<uint32_t>(StreamListBytes(stream) - 8));
  bytes.ChunkHeader(kStrh, kStreamHeaderBytes);
  bytes.Record(kStreamHeaderBytes, [&](std::span<uint8_t> out) {
    EncodeStreamHeader(stream.header, out);
  });
  bytes.ChunkHeader(kStrf, formatSize);
  bytes.Put(stream.format.data(), formatSize);
  // The pad byte stands behind the data but is not in the size that 'strf' states.
  bytes.Zeros(formatSize & 1);
  if (stream.superIndex.empty()) {
    return;
  }
  const auto entries = static_cast<uint32_t>(stream.superIndex.size());
  bytes.ChunkHeader(kIndx, static_cast<uint32_t>(SuperIndexDataBytes(entries)));
  SuperIndexHeader header;
  header.entriesInUse = entries;
  header.chunkId = stream.chunkId;
  bytes.Record(kSuperIndexHeaderBytes, [&](std::span<uint8_t> out) {
    EncodeSuperIndexHeader(header, out);
  });
  for (const SandrelSuperIndexEntry &entry : stream.superIndex) {
    bytes.Record(kSuperIndexEntryBytes, [&](std::span<uint8_t> out) {
      EncodeSuperIndexEntry(entry, out);
    });
  }
}

// The audio stream's duration in milliseconds, or 0 when the quotient is
// not a finite number in the 64-bit range.
uint32_t AudioMilliseconds(uint32_t sampleCount, uint32_t rate,
                           uint32_t scale) {
  // 96000 samples at rate 48000 and scale 1 give 96000 * 1000 / 48000 * 1 = 2000. A rate of 0
  // yields infinity, or NaN when the count is 0 as well.
  const double quotient = ((static_cast<double>(sampleCount) * 1000.0) /
                           static_cast<double>(rate)) *
                          static_cast<double>(scale);
  constexpr double kLimit = 9223372036854775808.0; // 2^63
  // Negated so that NaN, which fails both comparisons, takes this branch too; converting it or an
  // out-of-range value to int64_t would be undefined.
  if (!(quotient > -kLimit && quotient < kLimit)) {
    return 0;
  }
  return static_cast<uint32_t>(static_cast<int64_t>(quotient));
}

} // namespace

HeaderSnapshot FinalisedHeaders(HeaderSnapshot snapshot, uint32_t frameCount,
                                uint32_t sampleCount) {
  MainAVIHeader &main = snapshot.mainHeader;
  AVIStreamHeader *first =
      snapshot.streamCount > 0 ? &snapshot.streams[0].header : nullptr;
  main.dwMicroSecPerFrame = 0;
  if (first != nullptr && first->dwRate != 0) {
    // Scale 1001 and rate 30000 give 1001 * 1000000 / 30000 = 33366, the fraction dropped. The
    // product needs 64 bits; a zero rate skips the division and leaves 0.
    const int64_t scale = static_cast<int32_t>(first->dwScale);
    main.dwMicroSecPerFrame = static_cast<uint32_t>(
        scale * 1000000 / static_cast<int64_t>(first->dwRate));
  }
  if (first != nullptr && first->fccType == kVideoStream) {
    main.dwTotalFrames = frameCount;
    first->dwLength = frameCount;
    if (snapshot.streamCount > 1) {
      snapshot.streams[1].header.dwLength = sampleCount;
    }
  } else if (first != nullptr && first->fccType == kAudioStream) {
    main.dwMicroSecPerFrame = 1000;
    first->dwLength = sampleCount;
    main.dwTotalFrames =
        AudioMilliseconds(sampleCount, first->dwRate, first->dwScale);
  }
  main.dwFlags |= kHasIndex;
  // Taken before the next step narrows dwTotalFrames to the first segment: with 5000 frames, 3000
  // of them in the first entry, 'dmlh' gets 5000 and 'avih' 3000.
  snapshot.odmlTotalFrames = main.dwTotalFrames;
  if (first != nullptr && !snapshot.streams[0].superIndex.empty()) {
    main.dwTotalFrames = snapshot.streams[0].superIndex[0].dwDuration;
  }
  for (uint32_t i = 0; i < snapshot.streamCount && i < kMaxStreamCount; ++i) {
    HeaderStream &stream = snapshot.streams[i];
    stream.header.dwSuggestedBufferSize = std::max<uint32_t>(
        stream.header.dwSuggestedBufferSize, stream.maxChunkSize);
  }
  return snapshot;
}

// A file offset, not a length: it starts at 88, which includes the RIFF header. One stream list of
// 124 bytes and nothing else gives 212.
uint64_t HeaderListsEnd(const HeaderSnapshot &snapshot) {
  uint64_t end = kMainListsBytes;
  for (uint32_t i = 0; i < snapshot.streamCount && i < kMaxStreamCount; ++i) {
    end += StreamListBytes(snapshot.streams[i]);
  }
  if (snapshot.hasOdml) {
    end += kOdmlListBytes;
  }
  return end + MarkerListBytes(snapshot);
}

std::optional<HeaderRegion> BuildHeaderRegion(const HeaderSnapshot &snapshot) {
  const uint64_t listsEnd = HeaderListsEnd(snapshot);
  const uint64_t reserve = snapshot.headerReserve;
  // HeaderListsEnd stops at kMaxStreamCount, so a larger count has to be refused here, before the
  // unclamped loop below indexes the array. The fit test keeps the subtractions that follow from
  // wrapping and the casts to 32 bits from losing bits, because headerReserve is itself 32 bits
  // wide.
  if (snapshot.streamCount > kMaxStreamCount ||
      listsEnd + kChunkHeaderBytes > reserve) {
    return std::nullopt;
  }
  // Filler chunks of kFillerSpan bytes end at headerReserve, counted back
  // from it; the first filler takes the room from the lists' end up to the
  // lowest of them that leaves room for its header.
  const uint64_t spans = (reserve - listsEnd - kChunkHeaderBytes) / kFillerSpan;
  // With a reserve of 2,500,000 and lists that end at 212, spans is 2 and firstEnd 500,000: the
  // later fillers begin at 500,000 and 1,500,000. The first filler's body is the remainder of the
  // division, so it stays below kFillerSpan as well.
  const uint64_t firstEnd = reserve - spans * kFillerSpan;
  // A boundary less than a header's length above the lists' end belongs to
  // the first filler; an earlier, shorter layout may have put a header there.
  const uint64_t absorbed = firstEnd - kFillerSpan;
  // At most 7 bytes. Lists ending at 499,996 in a reserve of 2,500,000 give firstEnd 1,500,000 and
  // absorbed 500,000: 4 zeros behind the new 8-byte header reach 500,008, the end of the old one.
  // When firstEnd is below kFillerSpan, absorbed has wrapped and the first test discards it.
  const uint64_t zeros =
      firstEnd >= kFillerSpan && absorbed > listsEnd ? absorbed - listsEnd : 0;

  HeaderRegion region;
  region.head.reserve(
      static_cast<size_t>(listsEnd + kChunkHeaderBytes + zeros) -
      kHeaderListsOffset);
  Bytes bytes(region.head);
  // 'mrks' follows 'hdrl' as a list of its own, so its bytes must not count in the size of 'hdrl';
  // 'odml' lies inside and does.
  const uint64_t hdrlEnd = listsEnd - MarkerListBytes(snapshot);
  // The list's size counts from behind its size field.
  bytes.ListHeader(kHdrl, static_cast<uint32_t>(hdrlEnd - kHeaderListsOffset -
                                                kChunkHeaderBytes));
  bytes.ChunkHeader(kAvih, kMainHeaderBytes);
  bytes.Record(kMainHeaderBytes, [&](std::span<uint8_t> out) {
    EncodeMainHeader(snapshot.mainHeader, out);
  });
  for (uint32_t i = 0; i < snapshot.streamCount; ++i) {
    PutStreamList(bytes, snapshot.streams[i]);
  }
  if (snapshot.hasOdml) {
    bytes.ListHeader(kOdml, kOdmlListBytes - kChunkHeaderBytes);
    bytes.ChunkHeader(kDmlh, kDmlhBytes);
    bytes.Record(kDmlhBytes, [&](std::span<uint8_t> out) {
      EncodeOdmlHeader(snapshot.odmlTotalFrames, out);
    });
  }
  if (!snapshot.markerPayload.empty()) {
    const auto size = static_cast<uint32_t>(snapshot.markerPayload.size());
    bytes.ListHeader(kMrks, 4 + size);
    bytes.Put(snapshot.markerPayload.data(), size);
    bytes.Zeros(size & 1);
  }
  const FillerChunk first{
      listsEnd, static_cast<uint32_t>(firstEnd - listsEnd - kChunkHeaderBytes)};
  const auto firstHeader = FillerHeader(first);
  bytes.Put(firstHeader.data(), firstHeader.size());
  bytes.Zeros(static_cast<size_t>(zeros));

  region.fillers.reserve(static_cast<size_t>(spans));
  // reserve - firstEnd is a whole multiple of kFillerSpan, so the last filler ends exactly at
  // headerReserve.
  for (uint64_t offset = firstEnd; offset < reserve; offset += kFillerSpan) {
    region.fillers.push_back({offset, kFillerSpan - kChunkHeaderBytes});
  }
  return region;
}

uint64_t HeadCopyHash(std::span<const uint8_t> bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (const uint8_t byte : bytes) {
    hash = (hash ^ byte) * 1099511628211ull;
  }
  return hash;
}

std::optional<HeadCopy> BuildHeadCopy(const HeaderRegion &region,
                                      uint32_t headerReserve) {
  const uint64_t headEnd = kHeaderListsOffset + uint64_t{region.head.size()};
  const uint64_t copyBytes = region.head.size() + kHeadCopyTrailerBytes;
  const uint64_t fillersEnd =
      region.fillers.empty() ? 0
                             : region.fillers.back().offset + kChunkHeaderBytes;
  // The first test keeps the subtraction from wrapping. With a reserve of 10,000 and a head of 300
  // bytes the copy takes 324 and starts at 9,676, well behind headEnd at 312.
  if (copyBytes > headerReserve ||
      headerReserve - copyBytes < std::max(headEnd, fillersEnd)) {
    return std::nullopt;
  }
  HeadCopy copy;
  copy.offset = headerReserve - copyBytes;
  copy.bytes.reserve(static_cast<size_t>(copyBytes));
  Bytes bytes(copy.bytes);
  bytes.Put(region.head.data(), region.head.size());
  bytes.Put32(kHeadCopy);
  bytes.Put32(static_cast<uint32_t>(region.head.size()));
  bytes.Put32(headerReserve);
  bytes.Zeros(4);
  // The hash is computed before Put64 appends it, so it covers the head and the trailer's first 16
  // bytes but not itself.
  bytes.Put64(HeadCopyHash(copy.bytes));
  return copy;
}

std::array<uint8_t, kChunkHeaderBytes> FillerHeader(const FillerChunk &filler) {
  return ChunkHeader(kUnfinished, filler.size);
}

std::array<uint8_t, kListHeaderBytes>
FinishedRiffHeader(uint64_t firstRiffEnd) {
  return ListHeader(kRiff,
                    static_cast<uint32_t>(firstRiffEnd - kChunkHeaderBytes),
                    kAviForm);
}

} // namespace sandrel::format
