// The records of the file layout on their own: each one encoded, decoded
// back and compared, decoded from bytes laid out by hand where a field's
// place or a flag bit matters, and refused when the bytes are too few.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/LegacyIndex.h"
#include "format/MainHeader.h"
#include "format/MarkerList.h"
#include "format/OdmlHeader.h"
#include "format/StandardIndex.h"
#include "format/StreamDigits.h"
#include "format/StreamHeader.h"
#include "format/SuperIndex.h"

namespace sandrel::test {
namespace {

using namespace sandrel::format;

// Exercises the encoders and decoders of each record directly, without a writer or a file. Records
// of fixed size go through CheckedEncoding, which tries the exact size and one byte less; the
// bytes it returns are then decoded and compared with the original value. Many are also held
// against bytes laid out by hand, so a mistake made alike in both directions still shows. Markers
// vary in length and use FieldsOf and Encoded instead, where the fields only point into texts that
// the caller must keep alive.
std::string IdText(uint32_t id) {
  std::string text(4, ' ');
  std::memcpy(text.data(), &id, 4);
  return text;
}

// Takes ints so that character literals and values above 127, such as 0x80, can stand in one list;
// each keeps its low 8 bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (const int value : values) {
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return bytes;
}

// Encodes value into a buffer of exactly its size, checks that one byte
// fewer is refused both ways, and returns the bytes.
template <typename Record, typename Encode, typename Decode>
std::vector<uint8_t> CheckedEncoding(const Record &value, size_t size,
                                     Encode encode, Decode decode) {
  // Filled with 0xEE so that a byte the encoder forgets to write does not pass for a zero.
  std::vector<uint8_t> bytes(size, 0xEE);
  EXPECT_TRUE(encode(value, std::span<uint8_t>(bytes)));
  std::vector<uint8_t> shorter(size - 1);
  EXPECT_FALSE(encode(value, std::span<uint8_t>(shorter)));
  Record back{};
  // Only the refusal is tested here. Callers must decode the returned bytes themselves to check
  // the values.
  EXPECT_FALSE(decode(std::span<const uint8_t>(bytes.data(), size - 1), back));
  return bytes;
}

TEST(FormatRecords, StreamDigitsNameTheStreamBothWays) {
  struct Case {
    uint32_t stream;
    uint16_t code;
    const char *dataId;
    const char *indexId;
  };
  // The stream is two upper-case hexadecimal digits, and the code follows low byte first: 0x6364
  // gives 'd' (0x64) and then 'c' (0x63), so stream 10 becomes "0Adc". The index chunk has the
  // same digits followed by "ix".
  const Case cases[] = {
      {0, kWaveCode, "00wb", "00ix"},
      {10, 0x6364, "0Adc", "0Aix"},
      {15, 0x6264, "0Fdb", "0Fix"},
      {0x3B, 0x0178, "3Bxx", "3Bix"}, // a code below 0x2000 becomes "xx"
  };
  for (const Case &c : cases) {
    EXPECT_EQ(IdText(DataChunkId(c.stream, c.code)), c.dataId);
    EXPECT_EQ(IdText(StandardIndexChunkId(c.stream)), c.indexId);
    EXPECT_EQ(StreamOfChunkId(DataChunkId(c.stream, c.code)),
              static_cast<int>(c.stream));
    EXPECT_TRUE(HasIndexCode(StandardIndexChunkId(c.stream)));
    EXPECT_FALSE(HasIndexCode(DataChunkId(c.stream, c.code)));
  }
  // Covers the whole range two hexadecimal digits can name, 00 to FF.
  for (uint32_t stream = 0; stream < 256; ++stream) {
    EXPECT_EQ(StreamOfChunkId(StandardIndexChunkId(stream)),
              static_cast<int>(stream));
  }
  // No digits, lowercase hexadecimal, a digit in only one place.
  for (const char *id : {"rec ", "0adc", "a0dc", "0Gdc", " 0dc", "0 wb"}) {
    uint32_t ckid = 0;
    std::memcpy(&ckid, id, 4);
    EXPECT_EQ(StreamOfChunkId(ckid), -1) << id;
  }
}

TEST(FormatRecords, StandardIndexHeaderRoundTripsAndHasItsLayout) {
  const StandardIndexHeader headers[] = {
      WritersStandardIndexHeader(0, 0, DataChunkId(0, 0x6364), 0),
      WritersStandardIndexHeader(10, 3, DataChunkId(10, kWaveCode),
                                 0x123456789Aull),
      WritersStandardIndexHeader(15, 100000, DataChunkId(15, 0x6264),
                                 uint64_t{1} << 40),
  };
  for (const StandardIndexHeader &header : headers) {
    const auto bytes =
        CheckedEncoding(header, kStandardIndexHeaderBytes,
                        EncodeStandardIndexHeader, DecodeStandardIndexHeader);
    StandardIndexHeader back;
    ASSERT_TRUE(DecodeStandardIndexHeader(bytes, back));
    EXPECT_EQ(back, header);
    EXPECT_TRUE(IsWritersStandardIndex(back));
    // The last four bytes started as 0xEE, so zeros here prove that the encoder wrote them.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 28, bytes.end()),
              std::vector<uint8_t>(4, 0))
        << "dwReserved3";
  }

  // Stream 10 with 3 entries: "0Aix", cb 16408, wLongsPerEntry 2, an index
  // of chunks, 3 in use, "0Awb", base 0x0102030405060708.
  const auto bytes =
      Bytes({'0', 'A', 'i', 'x', 0x18, 0x40, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0,
             '0', 'A', 'w', 'b', 8,    7,    6, 5, 4, 3, 2, 1, 0, 0, 0, 0});
  StandardIndexHeader decoded;
  ASSERT_TRUE(DecodeStandardIndexHeader(bytes, decoded));
  EXPECT_EQ(decoded,
            WritersStandardIndexHeader(10, 3, DataChunkId(10, kWaveCode),
                                       0x0102030405060708ull));
  // The chunk's full size includes the 8 bytes of id and size that cb leaves out: 16408 + 8 =
  // 16416. That is far more than the header and three entries need (32 + 3 * 8 = 56), so the size
  // cannot be worked out from the entries alone. The two functions must stay inverses of each
  // other.
  EXPECT_EQ(StandardIndexChunkBytes(3), 16416u);
  EXPECT_EQ(StandardIndexEntriesIn(16416), 3u);

  // What the writer never writes.
  struct Fault {
    const char *what;
    void (*spoil)(StandardIndexHeader &);
  };
  const Fault faults[] = {
      {"longs", [](StandardIndexHeader &h) { h.longsPerEntry = 4; }},
      {"subtype", [](StandardIndexHeader &h) { h.subType = 1; }},
      {"type", [](StandardIndexHeader &h) { h.type = kIndexOfIndexes; }},
      {"size", [](StandardIndexHeader &h) { h.size += 8; }},
      {"id", [](StandardIndexHeader &h) { h.id = DataChunkId(10, 0x6364); }},
  };
  for (const Fault &fault : faults) {
    // Starts from a good header each time and spoils one field, so a refusal can only come from
    // that field.
    StandardIndexHeader spoilt = decoded;
    fault.spoil(spoilt);
    EXPECT_FALSE(IsWritersStandardIndex(spoilt)) << fault.what;
  }
}

TEST(FormatRecords, StandardIndexEntryCarriesTheKeyFrameInBit31) {
  struct Case {
    uint32_t headerFromBase;
    uint32_t size;
    uint32_t flags;
    std::vector<uint8_t> bytes;
    bool key;
  };
  // The stored offset points at the chunk's data, 8 bytes behind its header: 4 becomes 12, and
  // 0x100 becomes 0x108, stored as 8, 1. Bit 31 of the size is set when the chunk is not a key
  // frame, so 1000 (0x3E8) ends in 0x80 for a plain frame and in 0 for a key frame.
  const Case cases[] = {
      {4, 1000, kKeyFrame, Bytes({12, 0, 0, 0, 0xE8, 0x03, 0, 0}), true},
      {4, 1000, 0, Bytes({12, 0, 0, 0, 0xE8, 0x03, 0, 0x80}), false},
      {0x100, 1000, kNoTime, Bytes({8, 1, 0, 0, 0xE8, 0x03, 0, 0x80}), false},
      // A size with bit 31 set keeps only its low 31 bits.
      {0, 0x80000001u, kKeyFrame, Bytes({8, 0, 0, 0, 1, 0, 0, 0}), true},
  };
  for (const Case &c : cases) {
    const StandardIndexEntry entry =
        StandardIndexEntryOf(c.headerFromBase, c.size, c.flags);
    const auto bytes =
        CheckedEncoding(entry, kStandardIndexEntryBytes,
                        EncodeStandardIndexEntry, DecodeStandardIndexEntry);
    EXPECT_EQ(bytes, c.bytes);
    StandardIndexEntry back;
    // Decodes the bytes laid out by hand, not the encoder's own output, so the two directions are
    // checked independently.
    ASSERT_TRUE(DecodeStandardIndexEntry(c.bytes, back));
    EXPECT_EQ(back, entry);
    EXPECT_EQ(back.IsKeyFrame(), c.key);
    // Only the key frame flag survives the round trip: an entry made with kNoTime comes back with
    // flags 0.
    EXPECT_EQ(back.KeyFrameFlags(), c.key ? kKeyFrame : 0u);
    EXPECT_EQ(back.DataSize(), c.size & 0x7FFFFFFFu);
  }
}

TEST(FormatRecords, LegacyIndexEntryRoundTrips) {
  // The second entry has an offset above 2^31 and the largest 31-bit size, so a conversion through
  // a signed type or a lost high bit would show.
  const AVIINDEXENTRY entries[] = {
      {DataChunkId(0, 0x6364), kKeyFrame, 4, 1000},
      {kRec, kListEntry, 0xFFFFFFF0u, 0x7FFFFFFFu},
      {DataChunkId(1, kWaveCode), kNoTime, 0x10, 0},
  };
  for (const AVIINDEXENTRY &entry : entries) {
    const auto bytes = CheckedEncoding(entry, kLegacyEntryBytes,
                                       EncodeLegacyEntry, DecodeLegacyEntry);
    AVIINDEXENTRY back{};
    ASSERT_TRUE(DecodeLegacyEntry(bytes, back));
    EXPECT_EQ(std::memcmp(&back, &entry, sizeof entry), 0);
    EXPECT_EQ(IdText(back.ckid), IdText(entry.ckid));
  }
  std::vector<uint8_t> head(8);
  ASSERT_TRUE(EncodeLegacyIndexHeader(3, head));
  // The size counts the entries alone, 3 * 16 = 48; the whole chunk adds its 8 header bytes and
  // comes to 56.
  EXPECT_EQ(head, Bytes({'i', 'd', 'x', '1', 48, 0, 0, 0}));
  EXPECT_FALSE(EncodeLegacyIndexHeader(3, std::span<uint8_t>(head.data(), 7)));
  EXPECT_EQ(LegacyIndexChunkBytes(3), 56u);
  // A chunk right behind the "movi" bytes has offset 4.
  EXPECT_EQ(LegacyOffset(0x2000 + 12, 0x2000), 4u);
}

TEST(FormatRecords, MainHeaderRoundTripsInFieldOrder) {
  // Every field a value of its own: 0x01010101 times its place + 1.
  uint32_t values[14];
  for (uint32_t i = 0; i < 14; ++i) {
    values[i] = 0x01010101u * (i + 1);
  }
  MainAVIHeader header{};
  // The memcpy below fills the struct from 14 values of 4 bytes each, which is only right if it
  // has exactly those fields and no padding.
  static_assert(sizeof values == sizeof header);
  std::memcpy(&header, values, sizeof header);
  const auto bytes = CheckedEncoding(header, kMainHeaderBytes, EncodeMainHeader,
                                     DecodeMainHeader);
  // dwFlags at 12, dwStreams at 24, the last reserved value at 52.
  EXPECT_EQ(bytes[12], 0x04);
  // A field at byte n is number n / 4 and holds that number plus 1 in all four bytes: 24 / 4 = 6
  // gives 7, and 52 / 4 = 13 gives 0x0E. Equal bytes settle the place of a field but say nothing
  // about its byte order.
  EXPECT_EQ(bytes[24], 0x07);
  EXPECT_EQ(bytes[52], 0x0E);
  MainAVIHeader back{};
  ASSERT_TRUE(DecodeMainHeader(bytes, back));
  EXPECT_EQ(std::memcmp(&back, &header, sizeof header), 0);
}

TEST(FormatRecords, StreamHeaderRoundTripsWithA16BitFrame) {
  struct Case {
    // SandrelRect, or RECT with the Windows headers.
    decltype(AVIStreamHeader::rcFrame) frame;
    decltype(AVIStreamHeader::rcFrame) onDisk;
  };
  // The frame is stored as four signed 16-bit values, and what does not fit is clamped, not cut
  // off: -40000 becomes -32768, and 40000 and 70000 both become 32767.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
      {{-5, -1, 32767, -32768}, {-5, -1, 32767, -32768}},
      {{-40000, 0, 40000, 70000}, {-32768, 0, 32767, 32767}},
  };
  for (const Case &c : cases) {
    AVIStreamHeader header{};
    header.fccType = kVideoStream;
    header.fccHandler = FourCC("MJPG");
    header.dwFlags = 3;
    header.wPriority = 0x1234;
    header.wLanguage = 0x5678;
    header.dwInitialFrames = 7;
    header.dwScale = 1001;
    header.dwRate = 30000;
    header.dwStart = 9;
    header.dwLength = 0xA1A2A3A4u;
    header.dwSuggestedBufferSize = 0xB1B2B3B4u;
    header.dwQuality = 0xFFFFFFFFu;
    header.dwSampleSize = 0xC1C2C3C4u;
    header.rcFrame = c.frame;
    const auto bytes = CheckedEncoding(header, kStreamHeaderBytes,
                                       EncodeStreamHeader, DecodeStreamHeader);
    // Each offset must hit the low byte of its field, as values are stored low byte first:
    // 0xA1A2A3A4 starts with 0xA4. The low bytes differ from field to field, so a mixed-up offset
    // constant fails.
    EXPECT_EQ(bytes[kStreamLengthOffset], 0xA4);
    EXPECT_EQ(bytes[kStreamBufferSizeOffset], 0xB4);
    EXPECT_EQ(bytes[kStreamSampleSizeOffset], 0xC4);
    EXPECT_EQ(bytes[kStreamRateOffset], 30000 & 0xFF);
    EXPECT_EQ(bytes[kStreamHandlerOffset], 'M');
    AVIStreamHeader back{};
    ASSERT_TRUE(DecodeStreamHeader(bytes, back));
    AVIStreamHeader expected = header;
    // The frame is the one field that may come back changed, so only it is replaced before the
    // whole struct is compared.
    expected.rcFrame = c.onDisk;
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof expected), 0);
  }
}

TEST(FormatRecords, SuperIndexRoundTrips) {
  const SuperIndexHeader header{kSuperIndexLongsPerEntry, 0, kIndexOfIndexes, 5,
                                DataChunkId(2, 0x6364)};
  const auto head =
      CheckedEncoding(header, kSuperIndexHeaderBytes, EncodeSuperIndexHeader,
                      DecodeSuperIndexHeader);
  // These 24 bytes begin at the entry size and leave out the chunk's id and length. Five entries
  // of 16 bytes behind them give the 24 + 80 = 104 checked below.
  EXPECT_EQ(head, Bytes({4, 0, 0, 0, 5, 0, 0, 0, '0', '2', 'd', 'c',
                         0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0}));
  SuperIndexHeader back;
  ASSERT_TRUE(DecodeSuperIndexHeader(head, back));
  EXPECT_EQ(back, header);
  EXPECT_TRUE(IsWritersSuperIndex(back));
  back.longsPerEntry = 2;
  EXPECT_FALSE(IsWritersSuperIndex(back));
  EXPECT_EQ(SuperIndexDataBytes(5), 104u);

  // The offset lies above 4 GiB, so its upper half is not zero and a 32-bit offset would lose the
  // 1 in the fifth byte.
  const SandrelSuperIndexEntry entry{0x0000000180000010ull, 16416, 3};
  const auto bytes =
      CheckedEncoding(entry, kSuperIndexEntryBytes, EncodeSuperIndexEntry,
                      DecodeSuperIndexEntry);
  EXPECT_EQ(bytes, Bytes({0x10, 0, 0, 0x80, 1, 0, 0, 0, 0x20, 0x40, 0, 0, 3, 0,
                          0, 0}));
  SandrelSuperIndexEntry entryBack{};
  ASSERT_TRUE(DecodeSuperIndexEntry(bytes, entryBack));
  EXPECT_EQ(entryBack.qwOffset, entry.qwOffset);
  EXPECT_EQ(entryBack.dwSize, entry.dwSize);
  EXPECT_EQ(entryBack.dwDuration, entry.dwDuration);
}

TEST(FormatRecords, OdmlHeaderHoldsTheTotalFramesThenZeros) {
  for (const uint32_t frames : {0u, 1u, 0xDEADBEEFu}) {
    const auto bytes =
        CheckedEncoding(frames, kDmlhBytes, EncodeOdmlHeader, DecodeOdmlHeader);
    EXPECT_EQ(std::count(bytes.begin() + 4, bytes.end(), 0), kDmlhBytes - 4);
    // Starts at 1 so that the round with 0 frames fails if the decoder leaves the value untouched.
    uint32_t back = 1;
    ASSERT_TRUE(DecodeOdmlHeader(bytes, back));
    EXPECT_EQ(back, frames);
  }
  EXPECT_EQ(kOdmlListBytes, 268u);
}

// A marker with the texts given in written order ("" for none).
struct MarkerCase {
  int64_t time;
  int64_t duration;
  std::string texts[kMarkTextCount];
};

MarkerFields FieldsOf(const MarkerCase &c) {
  MarkerFields fields;
  fields.time = c.time;
  fields.duration = c.duration;
  for (uint32_t k = 0; k < kMarkTextCount; ++k) {
    if (!c.texts[k].empty()) {
      // The length takes in the terminating NUL, so "ab" is passed as 3 bytes. The pointer leads
      // into c, which must outlive the returned fields; an empty text keeps its default and counts
      // as absent.
      fields.texts[k] = {c.texts[k].c_str(), c.texts[k].size() + 1};
    }
  }
  return fields;
}

std::vector<uint8_t> Encoded(const MarkerFields &fields) {
  // The buffer has exactly the size MarkerChunkBytes reports, so that function and the encoder
  // must agree on every text, its NUL and its pad byte.
  std::vector<uint8_t> bytes(MarkerChunkBytes(fields), 0xEE);
  EXPECT_TRUE(EncodeMarker(fields, bytes));
  return bytes;
}

TEST(FormatRecords, MarkerRoundTrips) {
  // With the NUL, "odd" takes 4 bytes and "even" takes 5, so only the second needs a pad byte. The
  // last case has all four texts and both ends of the 64-bit range.
  const MarkerCase cases[] = {
      {0, 0, {"", "", "", ""}},
      {-7, 0, {"", "x", "", ""}},
      {1234567890123, 40, {"odd", "even", "", "\xC3\xA9t\xC3\xA9"}},
      {INT64_MAX, INT64_MIN, {"a", "bc", "def", "ghij"}},
  };
  for (const MarkerCase &c : cases) {
    const MarkerFields fields = FieldsOf(c);
    const auto bytes = Encoded(fields);
    EXPECT_EQ(bytes.size() % 2, 0u);
    std::vector<uint8_t> shorter(bytes.size() - 1);
    EXPECT_FALSE(EncodeMarker(fields, shorter));
    MarkerFields back;
    ASSERT_TRUE(DecodeMarker(bytes, back));
    EXPECT_EQ(back.time, c.time);
    EXPECT_EQ(back.duration, c.duration);
    for (uint32_t k = 0; k < kMarkTextCount; ++k) {
      const std::string text(back.texts[k].data(), back.texts[k].size());
      // A text that is present comes back with its NUL counted in the size; an absent one comes
      // back empty, not as a lone NUL.
      EXPECT_EQ(text, c.texts[k].empty() ? "" : c.texts[k] + '\0') << k;
    }
  }
}

TEST(FormatRecords, MarkerLayoutIsExact) {
  // time 5, duration 2, the comment "ab" (3 bytes and a pad byte).
  const auto expected =
      Bytes({'L', 'I', 'S', 'T', 60, 0, 0, 0, 'm', 'a', 'r', 'k', 's', 't',
             'r', 'm', 4,   0,   0,  0, 0, 0, 0,   0,   't', 'i', 'm', 'e',
             8,   0,   0,   0,   5,  0, 0, 0, 0,   0,   0,   0,   'd', 'u',
             'r', 'a', 8,   0,   0,  0, 2, 0, 0,   0,   0,   0,   0,   0,
             'c', 'm', 'n', 't', 3,  0, 0, 0, 'a', 'b', 0,   0});
  // The temporary case lives until the end of the full expression, which is long enough for the
  // fields that point into its text.
  EXPECT_EQ(Encoded(FieldsOf({5, 2, {"ab", "", "", ""}})), expected);

  // Spoilt copies of it that the writer never lays out.
  struct Fault {
    const char *what;
    size_t at;
    uint8_t value;
  };
  // Offsets count from the 'L' of "LIST". The text starts at byte 64 of 68, so a text size of 5
  // would reach byte 69. A duration chunk holding 0 is refused because a marker without a duration
  // has no such chunk.
  const Fault faults[] = {
      {"list size", 4, 59},          {"not a mark list", 8, 'M'},
      {"stream not 0", 20, 1},       {"time size", 28, 4},
      {"duration 0", 48, 0},         {"unknown text id", 56, 'x'},
      {"text without NUL", 66, 'c'}, {"pad byte not 0", 67, 1},
      {"text size 0", 60, 0},        {"text past the end", 60, 5},
  };
  for (const Fault &fault : faults) {
    auto bytes = expected;
    bytes[fault.at] = fault.value;
    MarkerFields back;
    EXPECT_FALSE(DecodeMarker(bytes, back)) << fault.what;
  }
  // Texts out of order, or twice.
  // (The case outlives the fields, which point into its texts.)
  const MarkerCase twoTextsCase{5, 0, {"ab", "cd", "", ""}};
  const MarkerFields twoTexts = FieldsOf(twoTextsCase);
  auto bytes = Encoded(twoTexts);
  MarkerFields back;
  ASSERT_TRUE(DecodeMarker(bytes, back));
  // With duration 0 there is no "dura" chunk, so the first text id is at 40. Its size field and
  // "ab" with NUL and pad take 8 more bytes, which puts the second id at 52.
  std::swap_ranges(bytes.begin() + 40, bytes.begin() + 44, bytes.begin() + 52);
  EXPECT_FALSE(DecodeMarker(bytes, back)) << "chap before cmnt";
  // After the swap "cmnt" is at 52, and copying it over "chap" at 40 leaves the same id twice.
  std::copy(bytes.begin() + 52, bytes.begin() + 56, bytes.begin() + 40);
  EXPECT_FALSE(DecodeMarker(bytes, back)) << "cmnt twice";
  // Too few bytes for the list it declares.
  EXPECT_FALSE(DecodeMarker(
      std::span<const uint8_t>(expected.data(), expected.size() - 2), back));
  // 11 bytes are one short of the list's id, size and type, so even the fixed start cannot be
  // read.
  EXPECT_FALSE(
      DecodeMarker(std::span<const uint8_t>(expected.data(), 11), back));
}

} // namespace
} // namespace sandrel::test
