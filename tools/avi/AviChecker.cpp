/*
 * Runs the whole check of an AVI file and does the bounds-checked reading under it. Run walks the
 * segments first, then compares what the indexes claim with the chunks found, and hands over the
 * finished report. Children steps through a byte range by calling ReadHeader, which vets each
 * header and records it for the tree before its size is used to find the next one. Problems go
 * through Error and Warning, which file them under the position last set with At, so At has to
 * come before the report.
 */
#include "avi/AviChecker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace sandrel::avi::detail {

// The longest result is "0x" with 16 digits and the terminator, 19 characters, so the buffer
// cannot cut a value short.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(value));
  return text;
}

std::string Quoted(uint32_t fourcc) {
  std::string text(1, '\'');
  text += FourccText(fourcc);
  text += '\'';
  return text;
}

uint16_t Le16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened to unsigned before its shift: as a promoted int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Le64(const uint8_t *p) {
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4))
                                              << 32;
}

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Accepts both spellings, digits first or "ix" first. The id is little-endian, so its low byte is
// the first character: "ix1F" takes the second branch and gives stream 1 * 16 + 15 = 31. On false,
// stream is left as it was.
bool IsStdIndexId(uint32_t id, int &stream) {
  const auto b0 = static_cast<uint8_t>(id), b1 = static_cast<uint8_t>(id >> 8),
             b2 = static_cast<uint8_t>(id >> 16),
             b3 = static_cast<uint8_t>(id >> 24);
  if (b2 == 'i' && b3 == 'x' && HexDigit(b0) >= 0 && HexDigit(b1) >= 0) {
    stream = HexDigit(b0) * 16 + HexDigit(b1);
    return true;
  }
  if (b0 == 'i' && b1 == 'x' && HexDigit(b2) >= 0 && HexDigit(b3) >= 0) {
    stream = HexDigit(b2) * 16 + HexDigit(b3);
    return true;
  }
  return false;
}

bool IsPrintableFourcc(uint32_t id) {
  for (int k = 0; k < 4; ++k) {
    const auto c = static_cast<uint8_t>(id >> (8 * k));
    if (c < 0x20 || c > 0x7E)
      return false;
  }
  return true;
}

std::string Count(uint64_t n, const std::string &singular) {
  return std::to_string(n) + " " + singular + (n == 1 ? "" : "s");
}

bool IsUtf8(const std::string &text) {
  const auto *p = reinterpret_cast<const uint8_t *>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const uint8_t c = p[i];
    size_t length = 0;
    uint32_t code = 0, least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1Fu, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0Fu, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07u, least = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below could read
    // past it.
    if (n - i < length)
      return false;
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        return false;
      code = code << 6 | (p[i + k] & 0x3Fu);
    }
    // least is the smallest code that needs this many bytes, so a longer spelling of a smaller
    // code fails: C0 80 decodes to 0, below 0x80. E2 82 AC decodes to 0x20AC, above 0x800, and
    // passes.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// The returned pointer leads into block_ and holds only until a later call loads the next block.
// After a failed read each call returns null until Start is called again; Failed tells that case
// from the plain end.
const uint8_t *EntryReader::Next(const ByteSource &file) {
  if (failed_ || next_ >= count_)
    return nullptr;
  // Start sets both counters to 0, so the first call loads a block too. With 16-byte entries a
  // full block holds 16384 / 16 = 1024 of them, and the last block only what is left. The entry
  // size must be neither 0 nor larger than kIndexBlock.
  if (inBlock_ == blockEntries_) {
    const uint64_t perBlock = kIndexBlock / entrySize_;
    blockEntries_ = static_cast<size_t>(std::min(perBlock, count_ - next_));
    block_.resize(blockEntries_ * entrySize_);
    inBlock_ = 0;
    if (!file.Read(begin_ + next_ * entrySize_, block_.data(), block_.size())) {
      failed_ = true;
      return nullptr;
    }
  }
  ++next_;
  return &block_[entrySize_ * inBlock_++];
}

AviReport Checker::Run() {
  report_.dataChunksWalked = options_.dataChunks;
  WalkSegments();
  if (!report_.unfinished) {
    if (options_.dataChunks) {
      DrainIndexes();
      ReportUnlistedChunkSizes();
      // In a file cut short, entries for the lost part have no chunks to match, so coverage and
      // lengths would report differences that only repeat the truncation.
      if (!report_.truncated) {
        CheckCoverage();
        CheckLengths();
      }
    } else if (options_.indexes) {
      ReadNamedStdIndexes();
    }
  }
  // These wait until here because only the finished walk tells whether the file is cut short. At
  // restores the position noted with each one.
  if (!report_.truncated) {
    for (const auto &[offset, text] : pastTheEnd_) {
      At(offset);
      Error("indx", text);
    }
  }
  CountIndexedChunks();
  // The last segment that starts at or before the chunk wins: with segments at 0 and 1000, a chunk
  // at 1500 is first given 0, then 1. This relies on the segments being in file order.
  for (IndexChunkInfo &chunk : report_.indexChunks) {
    for (size_t g = 0; g < report_.segments.size(); ++g) {
      if (report_.segments[g].offset <= chunk.offset)
        chunk.segment = static_cast<uint32_t>(g);
    }
  }
  // StdCursor::chunk is an index into this vector, so sorting has to wait until the cursors are no
  // longer used.
  std::sort(report_.indexChunks.begin(), report_.indexChunks.end(),
            [](const IndexChunkInfo &a, const IndexChunkInfo &b) {
              return a.offset < b.offset;
            });
  // Headers are met list by list; in file order a parent comes before its
  // children, which is the order the tree is shown in.
  std::sort(
      report_.tree.begin(), report_.tree.end(),
      [](const TreeNode &a, const TreeNode &b) { return a.offset < b.offset; });
  // Moves the report out, which leaves report_ without its content: a Checker serves for one Run.
  return std::move(report_);
}

void Checker::Record(const Header &h) {
  if (!options_.tree)
    return;
  if (report_.tree.size() >= kMaxTreeNodes) {
    ++report_.treeNodesOmitted;
    return;
  }
  report_.tree.push_back({h.offset, h.id, h.size, h.listType});
}

// The count goes on after the lists are full, since Saturated depends on it. The three lists grow
// together, so one index gives an error's text, offset and code.
void Checker::Error(const char *code, const std::string &text) {
  ++report_.errorCount;
  if (report_.errors.size() < kMaxErrors) {
    report_.errors.push_back(text);
    report_.errorOffsets.push_back(position_);
    report_.errorCodes.push_back(code);
  }
}

// Keeps its own count, so warnings never bring a walk to a stop through Saturated.
void Checker::Warning(const char *code, const std::string &text) {
  ++report_.warningCount;
  if (report_.warnings.size() < kMaxErrors) {
    report_.warnings.push_back(text);
    report_.warningOffsets.push_back(position_);
    report_.warningCodes.push_back(code);
  }
}

// The offset is tested first so that the subtraction cannot wrap, and no sum is formed that could
// overflow. A range outside the file gives false and a zeroed buffer, so a caller that carries on
// sees zeros. A length of 0 inside the file succeeds without touching out.
bool Checker::Read(uint64_t offset, void *out, size_t length) {
  if (offset > file_.Size() || length > file_.Size() - offset) {
    if (length != 0)
      std::memset(out, 0, length);
    return false;
  }
  return length == 0 || file_.Read(offset, out, length);
}

// Needs offset <= end, or the unsigned differences below wrap. On false the header may be partly
// filled and must not be used; on true its data lies inside the parent, though its pad byte may
// not.
bool Checker::ReadHeader(uint64_t offset, uint64_t end,
                         const std::string &where, Header &header) {
  uint8_t bytes[12];
  header.offset = offset;
  At(offset);
  const bool atFileEnd = end == file_.Size();
  if (end - offset < 8) {
    if (atFileEnd && atTruncation_)
      return false;
    Error("chunk-header", where + ": " + std::to_string(end - offset) +
                              " stray bytes at " + Hex(offset) +
                              ", too few for a chunk header");
    return false;
  }
  if (!Read(offset, bytes, 8)) {
    Error("read-error",
          where + ": cannot read the chunk header at " + Hex(offset));
    return false;
  }
  header.id = Le32(bytes);
  header.size = Le32(bytes + 4);
  // Ids are printable, but for the two characters behind a data chunk's
  // stream number, which the host chooses freely.
  if (!IsPrintableFourcc(header.id) && StreamNumberOf(header.id) < 0) {
    // Zeros or garbage: no chunk starts here, and reading on 8 bytes at a
    // time would only find more of the same.
    Error("chunk-header",
          where + ": no chunk header at " + Hex(offset) + " (id '" +
              FourccText(header.id) + "'); the rest of the list, " +
              std::to_string(end - offset) + " bytes, is not read");
    return false;
  }
  const bool list = header.id == kList || header.id == kRiff;
  if (list && header.size == kUnknownSize && atFileEnd && atTruncation_) {
    // A list whose writer streamed it and never filled in its size (FFmpeg
    // writing to a pipe): it runs to the end of the file.
    Warning("unknown-size",
            where + ": " + Quoted(header.id) + " at " + Hex(offset) +
                " has the size 0xffffffff its writer leaves when it cannot "
                "seek back (a pipe); it is taken to run to the end of the "
                "file");
    // Ends the list exactly at the file's end: at offset 12 of a 1000-byte file the size becomes
    // 1000 - 12 - 8 = 980, which passes the check below. The cap keeps the result different from
    // the marker itself.
    header.size = static_cast<uint32_t>(
        std::min<uint64_t>(end - offset - 8, kUnknownSize - 1));
  }
  // DataEnd adds in 64 bits, so a huge size field cannot wrap round and seem to fit.
  if (header.DataEnd() > end) {
    if (atFileEnd && atTruncation_) {
      // The file ends inside this chunk: reported once for the segment.
      report_.truncated = true;
      return false;
    }
    Error("chunk-size",
          where + ": chunk " + Quoted(header.id) + " at " + Hex(offset) +
              " of size " + std::to_string(header.size) + " ends at " +
              Hex(header.DataEnd()) + ", past its parent's end " + Hex(end));
    return false;
  }
  if (list) {
    if (header.size < 4) {
      Error("chunk-size", where + ": " + Quoted(header.id) + " at " +
                              Hex(offset) + " has size " +
                              std::to_string(header.size) +
                              ", too small for its type");
      return false;
    }
    if (!Read(offset + 8, bytes + 8, 4)) {
      Error("read-error",
            where + ": cannot read the list type at " + Hex(offset + 8));
      return false;
    }
    header.listType = Le32(bytes + 8);
  }
  // A chunk at 100 with size 23 has its data in 108 to 130, its pad byte at 131 and the next
  // header at 132.
  if ((header.size & 1) != 0) {
    if (header.PaddedEnd() > end) {
      if (!(atFileEnd && atTruncation_)) {
        // Readers take the pad byte from behind the parent (mencoder's
        // 23-byte 'strf' at the end of 'strl'): a warning.
        Warning("pad-byte", where + ": the pad byte of odd-sized chunk '" +
                                FourccText(header.id) + "' at " +
                                Hex(offset) + " lies outside its parent (ends at " +
                                Hex(end) + ")");
      }
    } else {
      uint8_t pad = 0;
      if (!Read(header.DataEnd(), &pad, 1) || pad != 0) {
        Error("pad-byte", where + ": the pad byte after chunk " +
                              Quoted(header.id) + " at " +
                              Hex(header.DataEnd()) + " is " +
                              std::to_string(pad) + ", not 0");
      }
    }
  }
  // Only headers that passed the checks reach the tree; each earlier return leaves the chunk out.
  Record(header);
  return true;
}

std::string Checker::Name(const Header &h) const {
  if (h.id == kList || h.id == kRiff) {
    return FourccText(h.id) + " " + Quoted(h.listType) + " at " + Hex(h.offset);
  }
  return Quoted(h.id) + " at " + Hex(h.offset);
}

std::vector<Header> Checker::Children(uint64_t begin, uint64_t end,
                                      const std::string &where,
                                      bool segmentLevel) {
  std::vector<Header> children;
  uint64_t position = begin;
  while (position < end && !Saturated()) {
    // Tested while bytes remain, so a list of exactly kMaxChildren chunks that fills its range is
    // not reported.
    if (children.size() == kMaxChildren) {
      At(position);
      Error("too-many", where + ": more than " + std::to_string(kMaxChildren) +
                            " chunks; the rest from " + Hex(position) +
                            " is not read");
      break;
    }
    if (segmentLevel) {
      // Read past the segment's end too: a size a little too large ends
      // the segment inside the next one's header.
      uint8_t id[4];
      if (Read(position, id, 4) && Le32(id) == kRiff) {
        nestedRiff_ = position;
        break;
      }
    }
    Header header;
    // Without a sound header there is no size to find the next chunk by, so the walk ends and the
    // children read so far are returned.
    if (!ReadHeader(position, end, where, header))
      break;
    children.push_back(header);
    // Moves on by at least 8 bytes even for an empty chunk, so the loop ends. A pad byte outside
    // the parent puts position one past end, which ends it too.
    position = header.PaddedEnd();
  }
  return children;
}

// The limit bounds the allocation, as h.size comes from the file. The result can be shorter than
// the structure expected in it, so callers must check its size; after a failed read it still has
// its full length.
std::vector<uint8_t> Checker::Payload(const Header &h, uint32_t limit) {
  std::vector<uint8_t> bytes(std::min(h.size, limit));
  if (!Read(h.DataBegin(), bytes.data(), bytes.size())) {
    Error("read-error", "cannot read the data of " + Name(h));
  }
  return bytes;
}

// Uses Read instead of ReadHeader, so looking at a wrong position adds no errors or tree nodes and
// leaves position_ alone. Fewer than 8 bytes before the file's end count as nothing there.
std::string Checker::Describe(uint64_t offset) {
  uint8_t bytes[8];
  if (!Read(offset, bytes, 8))
    return "nothing (past the end of the file)";
  return Quoted(Le32(bytes)) + " size " + std::to_string(Le32(bytes + 4)) +
         ", which is no chunk this index may name";
}

} // namespace sandrel::avi::detail
