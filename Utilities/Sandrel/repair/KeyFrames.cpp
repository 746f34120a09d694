/*
 * Sets flagsFromData on the chunks whose offset has no entry in their segment's knownFlags. Each
 * header stream is turned into a codec once, and a chunk's stream number then picks the codec
 * whose parser judges the bytes probed from disk. A failed read ends the walk with false, and
 * chunks already visited keep their new flags.
 */
#include "KeyFrames.h"

#include <algorithm>

#include "../format/Flags.h"
#include "VideoBitstream.h"

namespace sandrel::repair {
namespace {

FrameKind KindOf(const StreamCodec &codec, const FrameStart &frame) {
  switch (codec.family) {
  case CodecFamily::H264:
    return H264Frame(frame, codec.nalLengthSize);
  case CodecFamily::Hevc:
    return HevcFrame(frame, codec.nalLengthSize);
  case CodecFamily::Mpeg4:
    return Mpeg4Frame(frame);
  case CodecFamily::MpegVideo:
    return MpegVideoFrame(frame);
  case CodecFamily::Unknown:
  case CodecFamily::Intra:
    break;
  }
  return FrameKind::Key;
}

// The kind of a chunk's frame, from its first kFirstProbe bytes and, when
// those do not decide, from up to kLongestProbe. False when a read fails.
bool ProbeChunk(platform::File &file, const DataChunk &chunk,
                const StreamCodec &codec, std::vector<uint8_t> &bytes,
                FrameKind &kind) {
  bytes.clear();
  kind = FrameKind::Unknown;
  for (const uint32_t probe : {kFirstProbe, kLongestProbe}) {
    const size_t have = bytes.size();
    const size_t take = std::min(probe, chunk.size);
    // The chunk has no further bytes to offer: one of 3000 bytes is read whole in the first round,
    // so kind stays Unknown.
    if (take <= have) {
      break;
    }
    bytes.resize(take);
    // Skips the 8-byte chunk header and what is already held: for 10000 bytes, the second round
    // reads 5904 from data position 4096.
    if (!file.Read(chunk.offset + 8 + have, bytes.data() + have, take - have)) {
      return false;
    }
    kind = KindOf(codec, {bytes, chunk.size});
    if (kind != FrameKind::Unknown) {
      break;
    }
  }
  return true;
}

} // namespace

bool ClassifyUnindexedChunks(platform::File &file,
                             const ProvisionalHeader &header,
                             std::vector<Segment> &segments) {
  std::vector<StreamCodec> codecs;
  for (const ProvisionalStream &stream : header.streams) {
    codecs.push_back(CodecOf(stream));
  }
  std::vector<uint8_t> bytes;
  for (Segment &segment : segments) {
    for (DataChunk &chunk : segment.chunks) {
      if (segment.knownFlags.count(chunk.offset) != 0) {
        continue;
      }
      // A stream number beyond the header's list gets a default StreamCodec, as indexing codecs
      // with it would run out of bounds.
      const StreamCodec codec =
          chunk.stream < codecs.size() ? codecs[chunk.stream] : StreamCodec{};
      FrameKind kind = FrameKind::Key;
      if (chunk.size == 0) {
        kind = FrameKind::NotKey;
      } else if (codec.family != CodecFamily::Unknown &&
                 codec.family != CodecFamily::Intra &&
                 !ProbeChunk(file, chunk, codec, bytes, kind)) {
        return false;
      }
      // Unknown counts as a key frame here, since only NotKey clears the flag.
      chunk.flagsFromData = kind == FrameKind::NotKey ? 0u : format::kKeyFrame;
    }
  }
  return true;
}

} // namespace sandrel::repair
