#include "avi/AviChecker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace sandrel::avi::detail {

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

AviReport Checker::Run() {
  report_.dataChunksWalked = options_.dataChunks;
  WalkSegments();
  if (options_.dataChunks) {
    CheckIdx1();
    CheckSuperIndexes();
    CheckCoverage();
  } else {
    ReadNamedStdIndexes();
  }
  CountIndexedChunks();
  if (suppressed_ > 0) {
    report_.errors.push_back(std::to_string(suppressed_) +
                             " further errors not listed");
    report_.errorOffsets.push_back(position_);
  }
  // Headers are met list by list; in file order a parent comes before its
  // children, which is the order the tree is shown in.
  std::sort(
      report_.tree.begin(), report_.tree.end(),
      [](const TreeNode &a, const TreeNode &b) { return a.offset < b.offset; });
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

void Checker::Error(const std::string &text) {
  if (report_.errors.size() < kMaxErrors) {
    report_.errors.push_back(text);
    report_.errorOffsets.push_back(position_);
  } else {
    ++suppressed_;
  }
}

bool Checker::Read(uint64_t offset, void *out, size_t length) {
  if (offset > file_.Size() || length > file_.Size() - offset) {
    std::memset(out, 0, length);
    return false;
  }
  return file_.Read(offset, out, length);
}

bool Checker::ReadHeader(uint64_t offset, uint64_t end,
                         const std::string &where, Header &header) {
  uint8_t bytes[12];
  header.offset = offset;
  At(offset);
  if (end - offset < 8) {
    Error(where + ": " + std::to_string(end - offset) + " stray bytes at " +
          Hex(offset) + ", too few for a chunk header");
    return false;
  }
  if (!Read(offset, bytes, 8)) {
    Error(where + ": cannot read the chunk header at " + Hex(offset));
    return false;
  }
  header.id = Le32(bytes);
  header.size = Le32(bytes + 4);
  // Ids are printable, but for the two characters behind a data chunk's
  // stream number, which the host chooses freely.
  if (!IsPrintableFourcc(header.id) && StreamNumberOf(header.id) < 0) {
    // Zeros or garbage: no chunk starts here, and reading on 8 bytes at a
    // time would only find more of the same.
    Error(where + ": no chunk header at " + Hex(offset) + " (id '" +
          FourccText(header.id) + "'); the rest of the list, " +
          std::to_string(end - offset) + " bytes, is not read");
    return false;
  }
  if (header.DataEnd() > end) {
    Error(where + ": chunk " + Quoted(header.id) + " at " + Hex(offset) +
          " of size " + std::to_string(header.size) + " ends at " +
          Hex(header.DataEnd()) + ", past its parent's end " + Hex(end));
    return false;
  }
  if (header.id == kList || header.id == kRiff) {
    if (header.size < 4) {
      Error(where + ": " + Quoted(header.id) + " at " + Hex(offset) +
            " has size " + std::to_string(header.size) +
            ", too small for its type");
      return false;
    }
    if (!Read(offset + 8, bytes + 8, 4)) {
      Error(where + ": cannot read the list type at " + Hex(offset + 8));
      return false;
    }
    header.listType = Le32(bytes + 8);
  }
  if ((header.size & 1) != 0) {
    if (header.PaddedEnd() > end) {
      Error(where + ": the pad byte of odd-sized chunk '" +
            FourccText(header.id) + "' at " + Hex(offset) +
            " lies outside its parent (ends at " + Hex(end) + ")");
    } else {
      uint8_t pad = 0;
      if (!Read(header.DataEnd(), &pad, 1) || pad != 0) {
        Error(where + ": the pad byte after chunk " + Quoted(header.id) +
              " at " + Hex(header.DataEnd()) + " is " + std::to_string(pad) +
              ", not 0");
      }
    }
  }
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
                                      const std::string &where) {
  std::vector<Header> children;
  uint64_t position = begin;
  while (position < end && !Saturated()) {
    if (children.size() == kMaxChildren) {
      Error(where + ": more than " + std::to_string(kMaxChildren) +
            " chunks; the rest from " + Hex(position) + " is not read");
      break;
    }
    Header header;
    if (!ReadHeader(position, end, where, header))
      break;
    children.push_back(header);
    position = header.PaddedEnd();
  }
  return children;
}

std::vector<uint8_t> Checker::Payload(const Header &h, uint32_t limit) {
  std::vector<uint8_t> bytes(std::min(h.size, limit));
  if (!Read(h.DataBegin(), bytes.data(), bytes.size())) {
    Error("cannot read the data of " + Name(h));
  }
  return bytes;
}

ChunkInfo *Checker::ChunkAt(uint64_t offset) {
  const auto it = std::lower_bound(
      chunkLocations_.begin(), chunkLocations_.end(), offset,
      [](const Location &l, uint64_t o) { return l.offset < o; });
  if (it == chunkLocations_.end() || it->offset != offset)
    return nullptr;
  return &report_.streams[static_cast<size_t>(it->stream)].chunks[it->index];
}

IndexChunkInfo *Checker::IndexChunkAt(uint64_t offset) {
  auto &chunks = report_.indexChunks;
  const auto it = std::lower_bound(
      chunks.begin(), chunks.end(), offset,
      [](const IndexChunkInfo &c, uint64_t o) { return c.offset < o; });
  if (it == chunks.end() || it->offset != offset)
    return nullptr;
  return &*it;
}

std::string Checker::Describe(uint64_t offset) {
  uint8_t bytes[8];
  if (!Read(offset, bytes, 8))
    return "nothing (past the end of the file)";
  return Quoted(Le32(bytes)) + " size " + std::to_string(Le32(bytes + 4)) +
         ", which is not a chunk header";
}

} // namespace sandrel::avi::detail
