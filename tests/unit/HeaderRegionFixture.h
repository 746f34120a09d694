// A writer on the in-memory files set up for tests of its header region:
// a recording of video and audio on a volume for segments of 2 GiB, and a
// walk over the chunks of the region as the file shows them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RiffRead.h"
#include "support/WriterFixture.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {

inline constexpr uint16_t kRegionDc = 0x6364;
inline constexpr uint16_t kRegionWb = 0x6277;
inline constexpr uint32_t kQuarterGiB = 1u << 28;

// One chunk of the header region as the file shows it, named by its path of
// list types and ids ("hdrl/strl/strh").
struct RegionChunk {
  std::string path;
  uint64_t offset = 0;
  uint32_t size = 0;
};

inline void WalkRegion(const ByteSource &file, uint64_t at, uint64_t end,
                       const std::string &prefix,
                       std::vector<RegionChunk> &out) {
  while (at + 8 <= end) {
    const ChunkHeader header = ReadChunkHeader(file, at);
    if (header.id == "LIST") {
      out.push_back({prefix + header.type, at, header.size});
      WalkRegion(file, at + 12, at + 8 + header.size,
                 prefix + header.type + "/", out);
    } else {
      out.push_back({prefix + header.id, at, header.size});
    }
    at += 8 + uint64_t{header.size} + (header.size & 1);
  }
  EXPECT_EQ(at, end) << "chunks end where their list ends: " << prefix;
}

class HeaderRegion : public WriterFixture {
protected:
  void SetUp() override {
    memory.DropWritesFrom(dropped.data(), dropped.size());
  }
  std::vector<RegionChunk> Region() const {
    std::vector<RegionChunk> chunks;
    WalkRegion(*File(), 12, Inspect().headerReserve(), "", chunks);
    return chunks;
  }
  static std::vector<std::string> Paths(const std::vector<RegionChunk> &all) {
    std::vector<std::string> paths;
    for (const RegionChunk &chunk : all) {
      paths.push_back(chunk.path);
    }
    return paths;
  }
  static const RegionChunk &Find(const std::vector<RegionChunk> &all,
                                 const std::string &path, int nth = 0) {
    static const RegionChunk kNone;
    for (const RegionChunk &chunk : all) {
      if (chunk.path == path && nth-- == 0) {
        return chunk;
      }
    }
    ADD_FAILURE() << "no " << path;
    return kNone;
  }
  std::vector<uint8_t> Data(const RegionChunk &chunk) const {
    return Bytes(chunk.offset + 8, chunk.size);
  }
  int32_t WriteFrame() {
    return writer->Write(0, dropped.data(), kQuarterGiB, kRegionDc,
                         AVIIF_KEYFRAME);
  }
  // Video and audio on a volume for segments of 2 GiB: seven frames fill
  // the first segment, the eighth starts the next.
  void StartRecording(uint32_t totalFrames) {
    memory.largestFile = uint64_t{1} << 40;
    OpenWriter(MainHeader(totalFrames));
    AddVideo(64, 48);
    AddAudio(Pcm(48000, 2, 16));
    writer->AddMarker(5, 0, "first", nullptr, nullptr, nullptr);
  }
  uint64_t ChunksOf(const avi::AviReport &report, size_t stream) const {
    return report.streams.size() > stream ? report.streams[stream].chunks.size()
                                          : 0;
  }

  std::vector<uint8_t> dropped = std::vector<uint8_t>(64, 0x5A);
  std::vector<uint8_t> audio = std::vector<uint8_t>(400, 0x33);
};

} // namespace sandrel::test
