// Data chunks whose size their stream's format rules out: an uncompressed
// frame (BI_RGB, BI_BITFIELDS, the common raw YUV layouts) of another size
// than its bitmap gives, which FFmpeg refuses ("Invalid buffer size"), and
// an audio chunk of PCM and its kin that is no whole number of nBlockAlign
// blocks, which shifts every later sample. An empty chunk, a dropped frame, is allowed.
#include "avi/AviChecker.h"
#include "avi/Formats.h"

namespace sandrel::avi::detail {

namespace {

// Chunks of one stream reported one by one; the rest are counted.
constexpr uint64_t kListedPerStream = 10;

uint64_t Rows(uint64_t rowBytes, int32_t height) {
  const int64_t rows = height < 0 ? -int64_t{height} : int64_t{height};
  return rowBytes * static_cast<uint64_t>(rows);
}

// The bytes of one frame of an uncompressed video format, 0 for any other.
uint64_t FrameBytes(const std::vector<uint8_t> &format) {
  const std::optional<BitmapInfo> b = DecodeBitmapInfo(format);
  if (!b || b->width <= 0 || b->height == 0)
    return 0;
  const auto w = static_cast<uint64_t>(b->width);
  const uint32_t c = b->compression;
  const uint16_t bits = b->bitCount;
  if (c == 0 && (bits == 1 || bits == 4 || bits == 8 || bits == 16 ||
                 bits == 24 || bits == 32))
    return Rows((w * bits + 31) / 32 * 4, b->height);
  if (c == 3 && (bits == 16 || bits == 32))
    return Rows((w * bits + 31) / 32 * 4, b->height);
  const bool evenRows = b->height % 2 == 0;
  if ((c == Fourcc("YUY2") || c == Fourcc("UYVY") ||
       c == Fourcc("YVYU")) &&
      w % 2 == 0)
    return Rows(w * 2, b->height);
  if (c == Fourcc("Y800") || c == Fourcc("GREY"))
    return Rows(w, b->height);
  if ((c == Fourcc("I420") || c == Fourcc("IYUV") ||
       c == Fourcc("YV12") || c == Fourcc("NV12") ||
       c == Fourcc("NV21")) &&
      w % 2 == 0 && evenRows)
    return Rows(w * 3 / 2, b->height);
  return 0;
}

// Audio whose block is the unit its samples are coded in: PCM, IEEE float,
// A-law, mu-law, MS and IMA ADPCM, WAVE_FORMAT_EXTENSIBLE of PCM or float.
// A compressed format's nBlockAlign says less (MP3, AC-3: writers put a
// frame's samples there).
bool HoldsWholeBlocks(const std::vector<uint8_t> &format, uint16_t tag) {
  if (tag == 0xFFFE)
    tag = format.size() >= 26 ? Le16(&format[24]) : 0;
  return tag == 1 || tag == 2 || tag == 3 || tag == 6 || tag == 7 ||
         tag == 0x11;
}

} // namespace

void Checker::CheckChunkSize(const Header &h, size_t stream) {
  if (sizeRules_.size() < report_.streams.size()) {
    sizeRules_.resize(report_.streams.size());
    for (size_t s = 0; s < report_.streams.size(); ++s) {
      const StreamInfo &info = report_.streams[s];
      ChunkSizeRule &rule = sizeRules_[s];
      if (info.header.fccType == kVids) {
        rule.frameBytes = FrameBytes(info.format);
      } else if (info.header.fccType == kAuds) {
        if (const auto wave = DecodeWaveFormat(info.format);
            wave && HoldsWholeBlocks(info.format, wave->formatTag))
          rule.blockAlign = wave->blockAlign;
      }
    }
  }
  ChunkSizeRule &rule = sizeRules_[stream];
  if (h.size == 0)
    return;
  // The chunk's kind: its id's last two characters.
  const uint32_t kind = h.id >> 16;
  const bool frame = kind == ('d' | 'b' << 8) || kind == ('d' | 'c' << 8);
  const bool audio = kind == ('w' | 'b' << 8);
  std::string wrong;
  if (rule.frameBytes != 0 && frame && h.size != rule.frameBytes) {
    wrong = "an uncompressed frame of stream " + std::to_string(stream) +
            " has " + std::to_string(h.size) + " bytes; its format gives " +
            std::to_string(rule.frameBytes);
  } else if (rule.frameBytes == 0 && audio && rule.blockAlign > 1 &&
             h.size % rule.blockAlign != 0) {
    wrong = "an audio chunk of stream " + std::to_string(stream) + " has " +
            std::to_string(h.size) + " bytes, no whole number of its " +
            std::to_string(rule.blockAlign) + "-byte blocks (nBlockAlign)";
  }
  if (wrong.empty())
    return;
  if (rule.wrongChunks++ < kListedPerStream) {
    At(h.offset);
    Error("data-size", Name(h) + ": " + wrong);
  } else if (rule.wrongChunks == kListedPerStream + 1) {
    rule.firstUnlisted = h.offset;
  }
}

void Checker::ReportUnlistedChunkSizes() {
  for (size_t s = 0; s < sizeRules_.size(); ++s) {
    const ChunkSizeRule &rule = sizeRules_[s];
    if (rule.wrongChunks > kListedPerStream) {
      At(rule.firstUnlisted);
      Error("data-size",
            Count(rule.wrongChunks - kListedPerStream, "more chunk") +
                " of stream " + std::to_string(s) +
                " from here on have a size its format rules out");
    }
  }
}

} // namespace sandrel::avi::detail
