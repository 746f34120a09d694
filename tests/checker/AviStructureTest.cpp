// The structure checker against small files built by hand: it accepts
// well-formed ones, describes them, and names each kind of damage.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HandBuiltAvi.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test::avi {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Takes the bytes by value, so a caller that passes f.bytes keeps its own copy and can damage it
// and check it again.
AviReport Check(std::vector<uint8_t> bytes) {
  return CheckAviStructure(VectorSource(std::move(bytes)));
}

// Stores v in little-endian order, the low byte first: 0x01020304 at offset 8 becomes 04 03 02 01
// in bytes 8 to 11. There is no bounds check, so at + 3 must lie inside the vector.
void Put32(std::vector<uint8_t> &bytes, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k)
    bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
// Reads what Put32 writes. It starts at the highest byte and shifts that up as the lower ones
// follow, so the result does not depend on the byte order of the host.
uint32_t Get32(const std::vector<uint8_t> &bytes, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k)
    v = v << 8 | bytes[at + k];
  return v;
}
// Unsigned arithmetic wraps modulo 2^32, so a negated delta subtracts: adding -4u (0xFFFFFFFC) to
// 0x100 gives 0xFC. The damage table relies on this to shrink size fields.
void Add32(std::vector<uint8_t> &bytes, size_t at, uint32_t delta) {
  Put32(bytes, at, Get32(bytes, at) + delta);
}

TEST(AviStructure, AcceptsAndDescribesAFileOfTwoSegments) {
  const HandBuiltAvi f = BuildHandBuiltAvi(true);
  const AviReport r = Check(f.bytes);
  // The assertions below index into the report's vectors, so a file with errors stops the test
  // here, and the message carries the checker's own text.
  ASSERT_THAT(r.errors, IsEmpty()) << r.ErrorText();

  ASSERT_EQ(r.segments.size(), 2u);
  EXPECT_EQ(r.segments[0].form, Fourcc("AVI "));
  EXPECT_EQ(r.segments[1].form, Fourcc("AVIX"));
  EXPECT_EQ(r.segments[1].offset, f.riff[1]);
  EXPECT_EQ(r.segments[1].end, f.bytes.size());
  EXPECT_EQ(r.segments[0].indexChunks, 2u);
  EXPECT_EQ(r.headerRegionEnd, f.movi[0]);
  EXPECT_EQ(r.fillerId, Fourcc("JUNQ"));
  EXPECT_EQ(r.fillerOffset, f.filler);
  EXPECT_TRUE(r.hasOdml);
  EXPECT_EQ(r.odmlTotalFrames, 2u);
  EXPECT_EQ(r.main.streams, 2u);
  // One entry for the video chunk and one for the audio chunk of the first segment; the chunks of
  // the second segment do not appear in 'idx1'.
  EXPECT_EQ(r.idx1.size(), 2u);

  ASSERT_EQ(r.streams.size(), 2u);
  const StreamInfo &video = r.streams[0];
  EXPECT_EQ(video.header.fccType, Fourcc("vids"));
  EXPECT_EQ(video.format.size(), 40u);
  EXPECT_TRUE(video.hasSuperIndex);
  // Capacity and use are separate: the super index has room for 4 entries but only 2 are in use,
  // one for each segment.
  EXPECT_EQ(video.superIndexCapacity, 4u);
  ASSERT_EQ(video.superIndex.size(), 2u);
  EXPECT_EQ(video.superIndex[1].offset, f.stdIndex[1][0]);
  ASSERT_EQ(video.chunks.size(), 2u);
  EXPECT_EQ(video.chunks[0].offset, f.video[0]);
  EXPECT_EQ(video.chunks[1].offset, f.video[1]);
  // The size is the payload's length without padding. 5 is odd, so a pad byte follows in the file,
  // but it must not turn the reported size into 6.
  EXPECT_EQ(video.chunks[1].size, 5u);
  EXPECT_EQ(video.chunks[1].segment, 1u);
  // A chunk of the first segment is listed twice, in 'idx1' and in its standard index. The next
  // line expects a chunk of the second segment in the standard index alone.
  EXPECT_TRUE(video.chunks[0].inIdx1 && video.chunks[0].inStdIndex);
  EXPECT_TRUE(!video.chunks[1].inIdx1 && video.chunks[1].inStdIndex);
  EXPECT_TRUE(video.chunks[1].keyFrame);
  // Two audio chunks of 8 bytes, one in each segment.
  EXPECT_EQ(r.streams[1].TotalBytes(), 16u);

  ASSERT_EQ(r.markers.size(), 1u);
  EXPECT_EQ(r.markers[0].time, 1000);
  // An item the marker does not hold is reported as having no value, which keeps it apart from a
  // duration of 0 or an empty comment.
  EXPECT_FALSE(r.markers[0].duration.has_value());
  EXPECT_EQ(r.markers[0].chapter, "ab");
  EXPECT_FALSE(r.markers[0].comment.has_value());
}

TEST(AviStructure, AcceptsOneSegmentAndAnInterleavedFile) {
  for (const bool interleaved : {false, true}) {
    const HandBuiltAvi f = BuildHandBuiltAvi(false, interleaved);
    const AviReport r = Check(f.bytes);
    EXPECT_THAT(r.errors, IsEmpty()) << "interleaved " << interleaved << "\n"
                                     << r.ErrorText();
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_EQ(r.segments[0].recLists, interleaved ? 1u : 0u);
    EXPECT_FALSE(r.hasOdml);
    EXPECT_FALSE(r.streams[0].hasSuperIndex);
    ASSERT_EQ(r.streams[1].chunks.size(), 1u);
    EXPECT_EQ(r.streams[1].chunks[0].inRecList, interleaved);
    // The two data chunks take an entry each, and in the interleaved file the 'rec ' list takes a
    // third of its own.
    EXPECT_EQ(r.idx1.size(), interleaved ? 3u : 2u);
  }
}

// One way to break a well-formed file. The function edits the bytes in place, finding the fields
// through the offsets the builder recorded, and the checker must then report an error that
// contains the expected text.
struct Damage {
  const char *name;
  bool twoSegments;
  // The recorded offsets are those of the undamaged file. They are indexes and not pointers, so
  // they outlast a reallocation of the vector, but bytes may be inserted or erased only behind the
  // fields still to be edited.
  std::function<void(HandBuiltAvi &)> apply;
  const char *expected; // a part of one error message
};

// GoogleTest finds this operator when it prints a parameter, so a failure shows the name of the
// damage instead of the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const Damage &d) {
  return out << d.name;
}

class DamagedFile : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFile, IsReported) {
  const Damage &damage = GetParam();
  HandBuiltAvi f = BuildHandBuiltAvi(damage.twoSegments);
  // The file must pass before the damage is applied; otherwise the error found below could come
  // from the builder and prove nothing about the damage.
  ASSERT_THAT(Check(f.bytes).errors, IsEmpty());
  damage.apply(f);
  const AviReport r = Check(f.bytes);
  // One damaged field can upset several checks, so other errors may stand beside the expected one.
  EXPECT_THAT(r.errors, testing::Contains(HasSubstr(damage.expected)))
      << r.ErrorText();
}

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. The flag picks the file with two segments where the damage needs a second RIFF or
// the OpenDML indexes.
const Damage kDamages[] = {
    // Sizes.
    {"FirstRiffTooLong", true,
     [](HandBuiltAvi &f) { Add32(f.bytes, f.riff[0] + 4, 2); },
     "segment 0: RIFF at 0x0 has size"},
    {"LastRiffTooShort", true,
     [](HandBuiltAvi &f) { Add32(f.bytes, f.riff[1] + 4, -4u); }, "ends at"},
    {"RiffPastEndOfFile", false,
     [](HandBuiltAvi &f) { Add32(f.bytes, f.riff[0] + 4, 16); },
     "past the end of the file"},
    {"TrailingBytes", false,
     [](HandBuiltAvi &f) {
       // The RIFF size stays as it was, so these four bytes belong to no segment.
       f.bytes.insert(f.bytes.end(), {0, 0, 0, 0});
     },
     "after the last segment"},
    {"MoviListPastItsRiff", false,
     [](HandBuiltAvi &f) { Add32(f.bytes, f.movi[0] + 4, 8); },
     "past its parent's end"},
    {"ChunkSizeOneTooLarge", false,
     [](HandBuiltAvi &f) { Add32(f.bytes, f.video[0] + 4, 1); },
     "'idx1' entry 0 ('00db', offset 4): length 5, but the chunk"},
    {"NonZeroPadByte", false,
     [](HandBuiltAvi &f) { f.bytes[f.video[0] + 8 + 5] = 7; },
     "pad byte after chunk '00db'"},
    {"AvihSizeWrong", false,
     [](HandBuiltAvi &f) {
       // Moves 4 bytes from 'avih' into a fake chunk: the list still tiles.
       Put32(f.bytes, f.avih + 4, 48);
       // The 8 bytes cut from the 56-byte 'avih' become a complete header of an empty chunk: 48 +
       // 8 = 56, so whatever follows stays where the parent list expects it.
       std::memcpy(&f.bytes[f.avih + 8 + 48], "JUNK", 4);
       Put32(f.bytes, f.avih + 8 + 52, 0);
     },
     "'avih' has size 48"},
    {"StreamCountWrong", false,
     [](HandBuiltAvi &f) { Put32(f.bytes, f.avih + 8 + 24, 3); },
     "dwStreams is 3"},
    {"SecondFormNotAvix", true,
     [](HandBuiltAvi &f) { std::memcpy(&f.bytes[f.riff[1] + 8], "AVI ", 4); },
     "expected 'AVIX'"},
    // Filler and header region.
    {"FillerByteNotZero", false,
     [](HandBuiltAvi &f) { f.bytes[f.filler + 8 + 10] = 'L'; },
     "holds the non-zero byte 76"},
    {"FillerStopsShortOfMovi", false,
     [](HandBuiltAvi &f) { Add32(f.bytes, f.filler + 4, -8u); },
     "no LIST 'movi' behind the header region"},
    // Legacy index.
    {"Idx1OffsetWrong", false,
     [](HandBuiltAvi &f) { Add32(f.bytes, f.idx1 + 8 + 16 + 8, 2); },
     "'idx1' entry 1 ('01wb', offset 20): points at"},
    // The first entry decides the base of all (readers do the same).
    {"Idx1OffsetsOfTwoBases", false,
     [](HandBuiltAvi &f) {
       // The offset field is at byte 8 of the 16-byte entry, behind the 8-byte chunk header. Entry
       // 0 held 4, counted from the 'movi' type at movi + 8, and now holds movi + 12, the chunk's
       // position in the file. All offsets are then taken as file positions, and the 18 of entry 1
       // points far too low.
       Add32(f.bytes, f.idx1 + 8 + 8, static_cast<uint32_t>(f.movi[0] + 8));
     },
     "'idx1' entry 1 ('01wb', offset 18): not behind"},
    {"Idx1IdWrong", false,
     [](HandBuiltAvi &f) { std::memcpy(&f.bytes[f.idx1 + 8], "00dc", 4); },
     "the chunk at"},
    {"Idx1EntryMissing", false,
     [](HandBuiltAvi &f) {
       // Going from two entries to one takes three edits that must agree: the size of 'idx1', the
       // bytes at the end of the file, where 'idx1' lies, and the RIFF size. With them in step,
       // the only thing amiss is that the audio chunk has lost its entry.
       Put32(f.bytes, f.idx1 + 4, 16);
       f.bytes.erase(f.bytes.end() - 16, f.bytes.end());
       Add32(f.bytes, f.riff[0] + 4, -16u);
     },
     "stream 1: 1 chunk of the first segment has no 'idx1' entry"},
    // OpenDML indexes.
    {"StdIndexEntryOffsetWrong", true,
     [](HandBuiltAvi &f) { Add32(f.bytes, f.stdIndex[1][1] + 32, 8); },
     "standard index entry 0 (dwOffset"},
    {"StdIndexEntrySizeWrong", true,
     [](HandBuiltAvi &f) { Add32(f.bytes, f.stdIndex[1][0] + 36, 1); },
     "size 6, but the chunk"},
    {"StdIndexKeyFrameBitDisagreesWithIdx1", true,
     [](HandBuiltAvi &f) {
       // The top bit of an entry's size field marks a chunk that is no key frame, and the lower 31
       // bits hold the length. The addition sets that bit and leaves the length alone, so only the
       // key-frame state disagrees with 'idx1'.
       Add32(f.bytes, f.stdIndex[0][0] + 36, 0x80000000u);
     },
     "key-frame bit says no key frame"},
    {"StdIndexBaseOffsetWrong", true,
     [](HandBuiltAvi &f) { Put32(f.bytes, f.stdIndex[1][0] + 20, 0); },
     "standard index entry 0 (dwOffset"},
    {"StdIndexWrongStreamId", true,
     [](HandBuiltAvi &f) {
       // The super index of stream 1 still points at this chunk, whose id now claims stream 0.
       std::memcpy(&f.bytes[f.stdIndex[0][1]], "00ix", 4);
     },
     "which names stream 0"},
    {"SuperIndexOffsetWrong", true,
     [](HandBuiltAvi &f) { Add32(f.bytes, f.indx[0] + 32, 8); },
     "no standard index chunk there"},
    {"SuperIndexSizeWrong", true,
     [](HandBuiltAvi &f) { Add32(f.bytes, f.indx[1] + 32 + 16 + 8, 8); },
     "dwSize"},
    {"SuperIndexDurationWrong", true,
     [](HandBuiltAvi &f) { Add32(f.bytes, f.indx[1] + 32 + 12, 1); },
     "dwDuration 3, but its index covers 2"},
    {"SuperIndexEntryNotInUse", true,
     [](HandBuiltAvi &f) { Put32(f.bytes, f.indx[0] + 12, 1); },
     "is named by no super-index entry"},
    {"SuperIndexWrongType", true,
     [](HandBuiltAvi &f) { f.bytes[f.indx[0] + 8] = 2; }, "expected 4, 0, 0"},
    {"NoOdmlList", true,
     [](HandBuiltAvi &f) { std::memcpy(&f.bytes[f.odml + 8], "JUNK", 4); },
     "'AVIX' segments but no LIST 'odml'"},
    // Markers.
    {"MarkerTextWithoutNul", false,
     [](HandBuiltAvi &f) { f.bytes[f.chapterText + 2] = 'c'; },
     "does not end with a NUL byte"},
    {"MarkerTimeMissing", false,
     [](HandBuiltAvi &f) { std::memcpy(&f.bytes[f.marker + 24], "tyme", 4); },
     "no 8-byte 'time'"},
};

// The generator puts the damage's name in place of a running number, so a single kind of damage
// can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(HandBuilt, DamagedFile, ::testing::ValuesIn(kDamages),
                         [](const auto &info) { return info.param.name; });

TEST(AviStructure, ReadsTheHeaderRegionAndIndexesOnly) {
  // A source that refuses reads inside the data chunks' payloads: the
  // checker must get through a file without ever reading them.
  class NoPayloadReads final : public ByteSource {
  public:
    // Records each payload as a half-open range behind its 8-byte chunk header: 5 bytes of video,
    // 8 of audio. The pad byte after the video lies outside the range, since the checker has to
    // read it to see that it is zero.
    NoPayloadReads(const HandBuiltAvi &f) : inner_(f.bytes) {
      for (size_t s = 0; s < f.segments; ++s) {
        payloads_.push_back({f.video[s] + 8, f.video[s] + 8 + 5});
        payloads_.push_back({f.audio[s] + 8, f.audio[s] + 8 + 8});
      }
    }
    uint64_t Size() const override { return inner_.Size(); }
    bool Read(uint64_t offset, void *out, size_t length) const override {
      // Two half-open ranges overlap when each begins before the other ends. For a payload at 100
      // to 105, a header read of 8 bytes at 92 ends at 100 and does not count, nor does a read
      // that starts at 105.
      for (const auto &[begin, end] : payloads_) {
        if (offset < end && offset + length > begin)
          ++payloadReads;
      }
      // The read is served even when it was counted, so the walk runs to its end and the count
      // alone decides the test.
      return inner_.Read(offset, out, length);
    }
    // Mutable because Read is const in the ByteSource interface.
    mutable int payloadReads = 0;

  private:
    VectorSource inner_;
    std::vector<std::pair<uint64_t, uint64_t>> payloads_;
  };
  const HandBuiltAvi f = BuildHandBuiltAvi(true);
  NoPayloadReads source(f);
  EXPECT_THAT(CheckAviStructure(source).errors, IsEmpty());
  EXPECT_EQ(source.payloadReads, 0);
}

// Files of other writers and chunks under several codes of one stream.
TEST(AviStructure, AcceptsEveryCodeOfAStreamAndForeignIndexNames) {
  const HandBuiltAvi palette =
      BuildHandBuiltAvi(true, false, PaletteChunk::kIndexed);
  HandBuiltAvi ffmpegNames = BuildHandBuiltAvi(true);
  // 'ix00' is the other common way to name a standard index. Its first two characters are no
  // stream number, so the checker must accept the chunk without reading a stream from them in the
  // usual place.
  for (size_t seg = 0; seg < 2; ++seg) {
    std::memcpy(&ffmpegNames.bytes[ffmpegNames.stdIndex[seg][0]], "ix00", 4);
    std::memcpy(&ffmpegNames.bytes[ffmpegNames.stdIndex[seg][1]], "ix01", 4);
  }
  // The cast gives both pointers the same type, without which the type of the braced list could
  // not be deduced.
  for (const HandBuiltAvi *f :
       {&palette, static_cast<const HandBuiltAvi *>(&ffmpegNames)}) {
    const AviReport r = Check(f->bytes);
    EXPECT_THAT(r.errors, IsEmpty()) << r.ErrorText();
    // Two streams in two segments, with one standard index each.
    EXPECT_EQ(r.indexChunks.size(), 4u);
  }
  const AviReport r = Check(palette.bytes);
  // A video chunk and a palette chunk in each segment, so the odd positions hold the palettes.
  // They belong to stream 0 because of the digits in '00pc', whatever the two letters say.
  ASSERT_EQ(r.streams[0].chunks.size(), 4u);
  EXPECT_EQ(r.streams[0].chunks[1].id, Fourcc("00pc"));
  EXPECT_TRUE(r.streams[0].chunks[3].inStdIndex);
  EXPECT_FALSE(r.streams[0].chunks[3].keyFrame);
}

// The matcher allows exactly one message: the two palette chunks, one in each segment, are summed
// up in it and only the first is named by its offset.
TEST(AviStructure, RejectsChunksOfAStreamItsStandardIndexOmits) {
  const HandBuiltAvi f =
      BuildHandBuiltAvi(true, false, PaletteChunk::kNotInStdIndex);
  EXPECT_THAT(Check(f.bytes).errors,
              ElementsAre("stream 0: 2 chunks are in no standard index, the "
                          "first at 0x" +
                          [&] {
                            // Room for the 16 hex digits of a 64-bit offset and the closing NUL.
                            char hex[24];
                            std::snprintf(hex, sizeof hex, "%zx", f.palette[0]);
                            return std::string(hex);
                          }() +
                          " ('00pc')"));
}

TEST(AviStructure, ReadsHeadersAloneWhenAskedTo) {
  // Without the data chunks: the counts come from the indexes, and no byte
  // of a 'movi' list is read but the standard index chunks.
  class CountingSource final : public ByteSource {
  public:
    explicit CountingSource(const HandBuiltAvi &f) : inner_(f.bytes), f_(f) {}
    uint64_t Size() const override { return inner_.Size(); }
    bool Read(uint64_t offset, void *out, size_t length) const override {
      for (size_t s = 0; s < f_.segments; ++s) {
        // The range starts behind the list's 8-byte header and its 4-byte type, and ends at the
        // first standard index chunk. Reads of the index chunks must stay uncounted, because the
        // chunk counts are taken from them.
        const uint64_t begin = f_.movi[s] + 12;
        const uint64_t end = f_.stdIndex[s][0];
        if (offset < end && offset + length > begin)
          ++moviReads;
      }
      return inner_.Read(offset, out, length);
    }
    mutable int moviReads = 0;

  private:
    VectorSource inner_;
    // Only a reference, so the file must outlive the source.
    const HandBuiltAvi &f_;
  };
  const HandBuiltAvi f = BuildHandBuiltAvi(true);
  CountingSource source(f);
  const AviReport r = ReadAvi(source, {.dataChunks = false, .tree = true});
  EXPECT_THAT(r.errors, IsEmpty()) << r.ErrorText();
  EXPECT_EQ(source.moviReads, 0);
  EXPECT_FALSE(r.dataChunksWalked);
  ASSERT_EQ(r.streams.size(), 2u);
  EXPECT_TRUE(r.streams[0].chunks.empty());
  // One chunk in each of two segments, summed over the standard indexes, although the chunk list
  // itself stays empty.
  EXPECT_EQ(r.streams[0].indexedChunks, 2u);
  EXPECT_EQ(r.streams[1].indexedChunks, 2u);
  ASSERT_EQ(r.indexChunks.size(), 4u);
  // The index chunks come segment by segment and by stream within a segment, so position 3 is
  // stream 1 of the second segment.
  EXPECT_EQ(r.indexChunks[3].offset, f.stdIndex[1][1]);
  EXPECT_EQ(r.indexChunks[3].chunkId, Fourcc("01wb"));
  EXPECT_EQ(r.indexChunks[3].baseOffset, f.riff[1]);
  EXPECT_EQ(r.indexChunks[3].entriesInUse, 1u);
  // The tree in file order, the lists before what they hold.
  ASSERT_FALSE(r.tree.empty());
  EXPECT_EQ(r.tree.front().offset, 0u);
  EXPECT_TRUE(std::is_sorted(r.tree.begin(), r.tree.end(),
                             [](const TreeNode &a, const TreeNode &b) {
                               return a.offset < b.offset;
                             }));
  EXPECT_TRUE(std::any_of(r.tree.begin(), r.tree.end(), [&](const TreeNode &n) {
    return n.offset == f.stdIndex[1][0] && n.id == Fourcc("00ix");
  }));
  // Single segment: the counts come from 'idx1'.
  const AviReport one = ReadAvi(VectorSource(BuildHandBuiltAvi(false).bytes),
                                {.dataChunks = false});
  EXPECT_THAT(one.errors, IsEmpty()) << one.ErrorText();
  EXPECT_EQ(one.streams[0].indexedChunks, 1u);
}

// A file of 4 GiB of which only the head is real: behind it a pattern
// repeats. The walk over it must stay short, whatever the pattern.
class PatternSource final : public ByteSource {
public:
  PatternSource(std::vector<uint8_t> head, std::string pattern, uint64_t size)
      : head_(std::move(head)), pattern_(std::move(pattern)), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void *out, size_t length) const override {
    auto *bytes = static_cast<uint8_t *>(out);
    // Cleared first, so that bytes behind the head read as zeros when the pattern is empty, and a
    // refused read leaves nothing stale in the buffer.
    std::memset(bytes, 0, length);
    // Written as a subtraction because offset + length could wrap around. The first test makes
    // sure that size_ - offset cannot.
    if (offset > size_ || length > size_ - offset)
      return false;
    bytesRead += length;
    for (size_t k = 0; k < length; ++k) {
      // The pattern starts in phase with the end of the head: with a head of 1000 bytes and a
      // pattern of 8, offset 1010 yields pattern byte 2.
      const uint64_t at = offset + k;
      if (at < head_.size())
        bytes[k] = head_[at];
      else if (!pattern_.empty())
        bytes[k] = static_cast<uint8_t>(
            pattern_[(at - head_.size()) % pattern_.size()]);
    }
    return true;
  }
  mutable uint64_t bytesRead = 0;

private:
  std::vector<uint8_t> head_;
  std::string pattern_;
  uint64_t size_;
};

TEST(AviStructure, StaysShortOnHostileFiles) {
  const uint64_t size = uint64_t{4} << 30;
  struct Case {
    const char *name;
    bool growFiller; // else the 'movi' list grows to the end of the file
    std::string pattern;
    uint64_t mostBytesRead;
    const char *expected;
  };
  // The patterns contain NULs, so each is built with an explicit length. Eight bytes make a chunk
  // header of size 0; the 'rec ' list has size 4, which its type uses up. 'AAAA' is taken as a
  // stream chunk whose number is hex AA, hence 170. Reading the file in full would cost 4096 MiB
  // against the limits of 1, 16 and 257 MiB.
  const Case cases[] = {
      {"MoviOfZeros", false, "", 1 << 20, "no chunk header at"},
      {"MoviOfEmptyUnknownChunks", false, std::string("AAAA\0\0\0\0", 8),
       1 << 20, "names stream 170"},
      {"MoviOfEmptyFiller", false, std::string("JUNK\0\0\0\0", 8), 16 << 20,
       "empty chunks in a row"},
      {"MoviOfEmptyDataChunks", false, std::string("00db\0\0\0\0", 8), 16 << 20,
       "empty chunks in a row"},
      {"MoviOfEmptyRecLists", false, std::string("LIST\4\0\0\0rec ", 12),
       16 << 20, "empty chunks in a row"},
      {"FillerOfZeros", true, "", (uint64_t{256} << 20) + (1 << 20),
       "no LIST 'movi'"},
  };
  for (const Case &c : cases) {
    HandBuiltAvi f = BuildHandBuiltAvi(false);
    const size_t grown = c.growFiller ? f.filler : f.movi[0];
    std::vector<uint8_t> head(f.bytes.begin(),
                              f.bytes.begin() +
                                  static_cast<std::ptrdiff_t>(grown + 8));
    // The head ends exactly where the grown chunk's contents begin: after the 8-byte header for
    // the filler, and after 4 more bytes of list type for 'movi'. From there on the pattern
    // answers.
    head.resize(grown + (c.growFiller ? 8 : 12));
    if (!c.growFiller)
      std::memcpy(&head[grown + 8], "movi", 4);
    // Both sizes must reach the end of the file exactly, or the checker would stop at a size
    // error. The chunk's 8 header bytes and its start are subtracted: grown + 8 + (size - 8 -
    // grown) = size. At 4 GiB the larger value is 0xFFFFFFF8, which still fits in 32 bits.
    Put32(head, 4, static_cast<uint32_t>(size - 8));
    Put32(head, grown + 4, static_cast<uint32_t>(size - 8 - grown));
    PatternSource source(std::move(head), c.pattern, size);
    const AviReport r = CheckAviStructure(source);
    EXPECT_THAT(r.errors, testing::Contains(HasSubstr(c.expected)))
        << c.name << "\n"
        << r.ErrorText();
    EXPECT_LE(source.bytesRead, c.mostBytesRead) << c.name;
    // Past the errors listed the rest are counted.
    EXPECT_GE(r.errorCount, r.errors.size()) << c.name;
    // The list of messages is capped, so a file with endless errors cannot fill the memory with
    // them.
    EXPECT_LE(r.errors.size(), kMaxErrors) << c.name;
  }
}

TEST(AviStructure, NamesStreamsByTheirTwoHexDigits) {
  EXPECT_EQ(StreamNumberOf(Fourcc("00dc")), 0);
  EXPECT_EQ(StreamNumberOf(Fourcc("0Awb")), 10);
  EXPECT_EQ(StreamNumberOf(Fourcc("0Fxx")), 15);
  // 'i' is no hex digit, so there is no stream number and the result is -1.
  EXPECT_EQ(StreamNumberOf(Fourcc("ix00")), -1);
  // The hex escape ends before 'z', so the code has four characters, and the unprintable third one
  // comes back as visible text.
  EXPECT_EQ(FourccText(Fourcc("ab\x01z")), "ab\\x01z");
}

TEST(AviStructure, RejectsWhatIsNoAviFile) {
  EXPECT_THAT(Check({}).errors, ElementsAre(HasSubstr("empty")));
  std::vector<uint8_t> wave = BuildHandBuiltAvi(false).bytes;
  // Bytes 8 to 11 hold the form type. The RIFF id and size before them stay valid, so the form
  // alone must be enough for a rejection.
  std::memcpy(&wave[8], "WAVE", 4);
  EXPECT_THAT(Check(wave).errors, Not(IsEmpty()));
}

} // namespace
} // namespace sandrel::test::avi
