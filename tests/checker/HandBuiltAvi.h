// Small AVI files assembled byte by byte, for testing the structure checker
// without the writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/ByteSource.h"

namespace sandrel::test::avi {

/// A ByteSource over bytes held in memory.
class VectorSource final : public ByteSource {
public:
  explicit VectorSource(std::vector<uint8_t> bytes)
      : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool Read(uint64_t offset, void *out, size_t length) const override {
    std::memset(out, 0, length);
    if (offset > bytes_.size() || length > bytes_.size() - offset)
      return false;
    std::memcpy(out, bytes_.data() + offset, length);
    return true;
  }

private:
  std::vector<uint8_t> bytes_;
};

/// Appends RIFF chunks and lists to a byte vector and patches their sizes.
class RiffBuilder {
public:
  std::vector<uint8_t> bytes;

  size_t Here() const { return bytes.size(); }
  void Put8(uint8_t v) { bytes.push_back(v); }
  void Put16(uint16_t v) {
    Put8(static_cast<uint8_t>(v));
    Put8(static_cast<uint8_t>(v >> 8));
  }
  void Put32(uint32_t v) {
    Put16(static_cast<uint16_t>(v));
    Put16(static_cast<uint16_t>(v >> 16));
  }
  void Put64(uint64_t v) {
    Put32(static_cast<uint32_t>(v));
    Put32(static_cast<uint32_t>(v >> 32));
  }
  void PutId(const char *id) { bytes.insert(bytes.end(), id, id + 4); }
  void PutZeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
  void Patch32(size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k)
      bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  void Patch64(size_t at, uint64_t v) {
    Patch32(at, static_cast<uint32_t>(v));
    Patch32(at + 4, static_cast<uint32_t>(v >> 32));
  }
  uint32_t Get32(size_t at) const {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
      v = v << 8 | bytes[at + k];
    return v;
  }

  /// Opens "RIFF" or "LIST" with its type; returns the header's position.
  size_t Begin(const char *head, const char *type) {
    const size_t at = Here();
    PutId(head);
    Put32(0);
    PutId(type);
    open_.push_back(at);
    return at;
  }
  /// Opens a plain chunk whose data the caller appends.
  size_t BeginChunk(const char *id) {
    const size_t at = Here();
    PutId(id);
    Put32(0);
    open_.push_back(at);
    return at;
  }
  /// Closes the innermost open chunk: size patched, pad byte added.
  void End() {
    const size_t at = open_.back();
    open_.pop_back();
    const auto size = static_cast<uint32_t>(Here() - at - 8);
    Patch32(at + 4, size);
    if (size & 1)
      Put8(0);
  }
  size_t Chunk(const char *id, const std::vector<uint8_t> &data) {
    const size_t at = BeginChunk(id);
    bytes.insert(bytes.end(), data.begin(), data.end());
    End();
    return at;
  }

private:
  std::vector<size_t> open_;
};

/// Where the interesting bytes of a hand-built file lie.
struct HandBuiltAvi {
  std::vector<uint8_t> bytes;
  size_t avih = 0;          // 'avih' chunk header
  size_t indx[2] = {0, 0};  // 'indx' chunk headers
  size_t odml = 0;          // LIST 'odml'
  size_t marker = 0;        // LIST 'mark'
  size_t chapterText = 0;   // first byte of the chapter text
  size_t filler = 0;        // "JUNQ" header
  size_t movi[2] = {0, 0};  // LIST 'movi' headers
  size_t riff[2] = {0, 0};  // RIFF headers
  size_t video[2] = {0, 0}; // first video chunk of each segment
  size_t audio[2] = {0, 0};
  size_t palette[2] = {0, 0}; // '00pc' chunk of each segment, if any
  size_t stdIndex[2][2] = {{0, 0}, {0, 0}}; // [segment][stream]
  size_t idx1 = 0;
  size_t segments = 1;
};

struct AviIdx1 {
  const char *id;
  uint32_t flags;
  size_t offset;
  uint32_t length;
};

/// A '00pc' chunk of stream 0 behind each video chunk, as a palette change
/// comes: named by every index, or left out of the standard indexes.
enum class PaletteChunk { kNone, kIndexed, kNotInStdIndex };

/// A video stream (chunks of 5 bytes, odd, so pad bytes occur) and an
/// audio stream (8 bytes, block align 4), one marker, in one or two RIFF
/// segments. The result is well formed unless palette is kNotInStdIndex.
inline HandBuiltAvi
BuildHandBuiltAvi(bool twoSegments, bool interleaved = false,
                  PaletteChunk palette = PaletteChunk::kNone) {
  HandBuiltAvi f;
  f.segments = twoSegments ? 2 : 1;
  RiffBuilder b;
  const uint32_t capacity = 4;
  f.riff[0] = b.Begin("RIFF", "AVI ");
  b.Begin("LIST", "hdrl");
  f.avih = b.BeginChunk("avih");
  b.Put32(40000);                              // dwMicroSecPerFrame
  b.Put32(0);                                  // dwMaxBytesPerSec
  b.Put32(0);                                  // dwPaddingGranularity
  b.Put32(0x10 | (interleaved ? 0x100u : 0u)); // dwFlags
  b.Put32(2);                                  // dwTotalFrames
  b.Put32(0);                                  // dwInitialFrames
  b.Put32(2);                                  // dwStreams
  b.Put32(8);                                  // dwSuggestedBufferSize
  b.Put32(2);                                  // dwWidth
  b.Put32(1);                                  // dwHeight
  b.PutZeros(16);
  b.End();
  const char *types[2] = {"vids", "auds"};
  size_t superEntries[2] = {0, 0};
  for (int s = 0; s < 2; ++s) {
    b.Begin("LIST", "strl");
    b.BeginChunk("strh");
    b.PutId(types[s]);
    b.Put32(0);                             // fccHandler
    b.Put32(0);                             // dwFlags
    b.Put32(0);                             // wPriority, wLanguage
    b.Put32(0);                             // dwInitialFrames
    b.Put32(s == 0 ? 1 : 4);                // dwScale
    b.Put32(s == 0 ? 25 : 32000);           // dwRate
    b.Put32(0);                             // dwStart
    b.Put32(f.segments * (s == 0 ? 1 : 2)); // dwLength
    b.Put32(8);                             // dwSuggestedBufferSize
    b.Put32(0);                             // dwQuality
    b.Put32(s == 0 ? 0 : 4);                // dwSampleSize
    b.PutZeros(8);                          // rcFrame
    b.End();
    b.BeginChunk("strf");
    if (s == 0) {
      b.Put32(40);
      b.Put32(2);
      b.Put32(1);
      b.Put16(1);
      b.Put16(24);
      b.PutId("MJPG"); // frames of any size
      b.PutZeros(20);
    } else {
      b.Put16(1);     // PCM
      b.Put16(2);     // channels
      b.Put32(8000);  // rate
      b.Put32(32000); // bytes per second
      b.Put16(4);     // block align
      b.Put16(16);    // bits
      b.Put16(0);
    }
    b.End();
    if (twoSegments) {
      f.indx[s] = b.BeginChunk("indx");
      b.Put16(4);
      b.Put8(0);
      b.Put8(0);
      b.Put32(2);
      b.PutId(s == 0 ? "00db" : "01wb");
      b.PutZeros(12);
      superEntries[s] = b.Here();
      b.PutZeros(16 * capacity);
      b.End();
    }
    b.End();
  }
  if (twoSegments) {
    f.odml = b.Begin("LIST", "odml");
    b.BeginChunk("dmlh");
    b.Put32(2);
    b.PutZeros(244);
    b.End();
    b.End();
  }
  b.End(); // hdrl
  b.Begin("LIST", "mrks");
  f.marker = b.Begin("LIST", "mark");
  b.Chunk("strm", {0, 0, 0, 0});
  b.Chunk("time", {0xE8, 0x03, 0, 0, 0, 0, 0, 0});
  b.BeginChunk("chap");
  f.chapterText = b.Here();
  b.PutId("ab\0\0");
  b.bytes.pop_back(); // "ab" and its NUL: 3 bytes, odd
  b.End();
  b.End();
  b.End();
  f.filler = b.BeginChunk("JUNQ");
  b.PutZeros(64);
  b.End();

  std::vector<AviIdx1> idx1;
  for (size_t seg = 0; seg < f.segments; ++seg) {
    if (seg == 1)
      f.riff[1] = b.Begin("RIFF", "AVIX");
    const size_t base = f.riff[seg];
    f.movi[seg] = b.Begin("LIST", "movi");
    size_t rec = 0;
    if (interleaved) {
      rec = b.Begin("LIST", "rec ");
      if (seg == 0)
        idx1.push_back({"rec ", 1, rec, 0});
    }
    f.video[seg] = b.Chunk("00db", {1, 2, 3, 4, static_cast<uint8_t>(seg)});
    if (palette != PaletteChunk::kNone)
      f.palette[seg] = b.Chunk("00pc", {0, 1, 0, 0});
    f.audio[seg] =
        b.Chunk("01wb", {5, 6, 7, 8, 9, 10, 11, static_cast<uint8_t>(seg)});
    if (seg == 0) {
      idx1.push_back({"00db", 0x10, f.video[0], 5});
      if (palette != PaletteChunk::kNone)
        idx1.push_back({"00pc", 0, f.palette[0], 4});
      idx1.push_back({"01wb", 0x10, f.audio[0], 8});
    }
    if (interleaved) {
      b.End();
      if (seg == 0)
        idx1[0].length = b.Get32(rec + 4);
    }
    if (twoSegments) {
      const size_t chunks[2] = {f.video[seg], f.audio[seg]};
      const uint32_t sizes[2] = {5, 8};
      for (int s = 0; s < 2; ++s) {
        const bool withPalette = s == 0 && palette == PaletteChunk::kIndexed;
        f.stdIndex[seg][s] = b.BeginChunk(s == 0 ? "00ix" : "01ix");
        b.Put16(2);
        b.Put8(0);
        b.Put8(1);
        b.Put32(withPalette ? 2 : 1);
        b.PutId(s == 0 ? "00db" : "01wb");
        b.Put64(base);
        b.Put32(0);
        b.Put32(static_cast<uint32_t>(chunks[s] + 8 - base));
        b.Put32(sizes[s]);
        if (withPalette) {
          // Not a key frame: a palette change is no picture.
          b.Put32(static_cast<uint32_t>(f.palette[seg] + 8 - base));
          b.Put32(4 | 0x80000000u);
        } else {
          b.PutZeros(8); // room for one more entry
        }
        b.End();
        const size_t e = superEntries[s] + 16 * seg;
        b.Patch64(e, f.stdIndex[seg][s]);
        b.Patch32(e + 8, b.Get32(f.stdIndex[seg][s] + 4) + 8);
        b.Patch32(e + 12, s == 0 ? (withPalette ? 2 : 1) : 2);
      }
    }
    b.End(); // movi
    if (seg == 0) {
      f.idx1 = b.BeginChunk("idx1");
      for (const AviIdx1 &e : idx1) {
        b.PutId(e.id);
        b.Put32(e.flags);
        b.Put32(static_cast<uint32_t>(e.offset - (f.movi[0] + 8)));
        b.Put32(e.length);
      }
      b.End();
    }
    b.End(); // RIFF
  }
  f.bytes = std::move(b.bytes);
  return f;
}

} // namespace sandrel::test::avi
