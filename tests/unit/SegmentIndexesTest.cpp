// The closing indexes as Close and the repair assemble them, and the chunk
// headers every layer encodes: the bytes laid out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "format/ChunkHeader.h"
#include "format/LittleEndian.h"
#include "format/SegmentIndexes.h"

namespace sandrel::test {
namespace {

using namespace sandrel::format;

// A segment at 0x40000000 whose table holds a 'rec ' list, then chunks of
// stream 0 under two codes and of stream 1 between them.
constexpr uint64_t kBase = 0x40000000;
const std::vector<AVIINDEXENTRY> kTable = {
    {kRec, kListEntry, 12, 4},
    {FourCC("00dc"), kKeyFrame, 24, 1001},
    {FourCC("01wb"), 0, 1034, 400},
    {FourCC("00db"), 0, 1442, 0x80000010}, // length with the key-frame bit
    {FourCC("00dc"), kKeyFrame, 1466, 7},
};

TEST(ChunkHeader, IdAndSizeAreLittleEndianAndTheSpanIsPadded) {
  const auto chunk = ChunkHeader(FourCC("JUNQ"), 0x01020304);
  EXPECT_EQ(std::vector<uint8_t>(chunk.begin(), chunk.end()),
            (std::vector<uint8_t>{'J', 'U', 'N', 'Q', 4, 3, 2, 1}));
  const auto list = ListHeader(kRiff, 0x0A0B0C0D, kAviForm);
  EXPECT_EQ(std::vector<uint8_t>(list.begin(), list.end()),
            (std::vector<uint8_t>{'R', 'I', 'F', 'F', 0x0D, 0x0C, 0x0B, 0x0A,
                                  'A', 'V', 'I', ' '}));
  EXPECT_EQ(ChunkSpan(0), 8u);
  EXPECT_EQ(ChunkSpan(7), 16u);
  EXPECT_EQ(ChunkSpan(8), 16u);
}

TEST(SegmentIndexes, StandardIndexChunkTakesEveryCodeOfTheStreamInOrder) {
  StreamEntries streams[2];
  CountStreamEntries(kTable, streams);
  EXPECT_EQ(streams[0].count, 3u);
  EXPECT_EQ(streams[0].bytes, 1001u + 0x10 + 7);
  EXPECT_EQ(streams[1].count, 1u);

  std::vector<uint8_t> chunk(StandardIndexChunkBytes(3));
  ASSERT_TRUE(EncodeStandardIndexChunk(kTable, 0, streams[0], FourCC("00dc"),
                                       kBase, chunk));
  StandardIndexHeader header;
  ASSERT_TRUE(DecodeStandardIndexHeader(chunk, header));
  EXPECT_EQ(header, WritersStandardIndexHeader(0, 3, FourCC("00dc"), kBase));
  // Offsets point at the data, 8 bytes behind each chunk's header; a chunk
  // that is no key frame has bit 31 of its size set.
  const uint32_t expected[3][2] = {
      {32, 1001}, {1450, 0x80000010}, {1474, 7}};
  for (int i = 0; i < 3; ++i) {
    const uint8_t *entry = chunk.data() + kStandardIndexHeaderBytes + 8 * i;
    EXPECT_EQ(Get32(entry), expected[i][0]) << i;
    EXPECT_EQ(Get32(entry + 4), expected[i][1]) << i;
  }
  for (size_t i = kStandardIndexHeaderBytes + 24; i < chunk.size(); ++i) {
    ASSERT_EQ(chunk[i], 0) << i;
  }
  // Close encodes the entries piece by piece; any piece size gives the
  // same bytes.
  std::vector<uint8_t> pieces;
  size_t cursor = 0;
  uint8_t piece[16];
  for (uint32_t n; (n = EncodeStandardIndexEntries(kTable, 0, cursor,
                                                   {piece, 16})) != 0;) {
    pieces.insert(pieces.end(), piece, piece + 8 * n);
  }
  EXPECT_EQ(pieces, std::vector<uint8_t>(chunk.begin() + 32, chunk.begin() + 56));

  const SandrelSuperIndexEntry byChunks =
      StandardIndexSuperEntry(5000, streams[0], 0);
  EXPECT_EQ(byChunks.qwOffset, 5000u);
  EXPECT_EQ(byChunks.dwSize, chunk.size());
  EXPECT_EQ(byChunks.dwDuration, 3u);
  EXPECT_EQ(StandardIndexSuperEntry(0, streams[1], 4).dwDuration, 100u);
  // Fewer entries than counted, or too little room, is refused.
  StreamEntries more = streams[0];
  ++more.count;
  std::vector<uint8_t> larger(StandardIndexChunkBytes(4));
  EXPECT_FALSE(EncodeStandardIndexChunk(kTable, 0, more, 0, kBase, larger));
  EXPECT_FALSE(EncodeStandardIndexChunk(kTable, 0, streams[0], 0, kBase,
                                        {chunk.data(), chunk.size() - 1}));
}

TEST(SegmentIndexes, LegacyIndexCountsOffsetsFromTheMoviType) {
  // A first segment: 'movi' at 7602, its type 8 bytes into the header.
  const uint32_t shift = LegacyIndexShift(7602, 0);
  EXPECT_EQ(shift, 7610u);
  std::vector<AVIINDEXENTRY> table = kTable;
  for (AVIINDEXENTRY &entry : table) {
    entry.dwChunkOffset += 7602;
  }
  std::vector<uint8_t> idx1(LegacyIndexChunkBytes(table.size()));
  ASSERT_TRUE(EncodeLegacyIndex(table, shift, idx1));
  EXPECT_EQ(Get32(idx1.data()), kIdx1);
  EXPECT_EQ(Get32(idx1.data() + 4), 16u * table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const uint8_t *entry = idx1.data() + 8 + 16 * i;
    EXPECT_EQ(Get32(entry), kTable[i].ckid) << i;
    EXPECT_EQ(Get32(entry + 4), kTable[i].dwFlags) << i;
    EXPECT_EQ(Get32(entry + 8), kTable[i].dwChunkOffset - 8) << i;
    EXPECT_EQ(Get32(entry + 12), kTable[i].dwChunkLength) << i;
  }
  EXPECT_FALSE(EncodeLegacyIndex(table, shift, {idx1.data(), idx1.size() - 1}));
}

} // namespace
} // namespace sandrel::test
