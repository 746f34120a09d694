// Key frames told from the data: the bitstream readers on small frames of
// each codec (key, not key, cut short, not that codec at all), the codec a
// stream's format names, and the pass over the chunks no index covers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "SandrelAviRecords.h"
#include "repair/KeyFrames.h"
#include "repair/StreamCodec.h"
#include "repair/VideoBitstream.h"
#include "support/CrashJournal.h"
#include "support/TestFiles.h"

namespace sandrel::test {
namespace {

using repair::CodecFamily;
using repair::FrameKind;
using repair::FrameStart;
using Bytes = std::vector<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// A NAL unit behind a 4-byte start code, or behind its length.
Bytes AnnexB(Bytes unit) {
  return Join({{0, 0, 0, 1}, unit});
}
Bytes Prefixed(Bytes unit, unsigned lengthSize) {
  Bytes all(lengthSize);
  for (unsigned i = 0; i < lengthSize; ++i) {
    all[i] = static_cast<uint8_t>(unit.size() >> (8 * (lengthSize - 1 - i)));
  }
  return Join({all, unit});
}
Bytes Filled(Bytes header, size_t size, uint8_t fill) {
  header.resize(size, fill);
  return header;
}

// H.264 units: parameter sets, SEI, access unit delimiter, slices.
const Bytes kSps{0x67, 0x64, 0x00, 0x0C, 0xAC};
const Bytes kPps{0x68, 0xEE, 0x3C, 0x80};
const Bytes kSei{0x06, 0x05, 0x02, 0xDC, 0x45, 0x80};
const Bytes kAud{0x09, 0xF0};
// SEI messages: a recovery point (type 6), one behind a user data message
// in the same unit, and user data whose payload holds an emulation
// prevention byte in front of a 6 (read without it taken out, the 6 would
// begin a recovery point).
const Bytes kRecoverySei{0x06, 0x06, 0x01, 0x84, 0x80};
const Bytes kUserDataThenRecovery{0x06, 0x05, 0x02, 0xAA, 0xBB,
                                  0x06, 0x01, 0x84, 0x80};
const Bytes kEscapedUserData{0x06, 0x05, 0x03, 0x00, 0x00, 0x03, 0x06, 0x80};
const Bytes kIdr{0x65, 0x88, 0x84, 0x00};
const Bytes kPSlice{0x41, 0x9A, 0x02, 0x0C};
const Bytes kBSlice{0x01, 0x9E, 0x02, 0x0C};
// HEVC units (two-byte headers, temporal id 0 + 1).
const Bytes kVps{0x40, 0x01, 0x0C};
const Bytes kHevcSps{0x42, 0x01, 0x01};
const Bytes kHevcPps{0x44, 0x01, 0xC1};
const Bytes kIdrWRadl{0x26, 0x01, 0xAF};
const Bytes kCra{0x2A, 0x01, 0xAD};
const Bytes kTrail{0x02, 0x01, 0xD0};
const Bytes kRasl{0x10, 0x01, 0xE0};
const Bytes kEnhancementIdr{0x26, 0x09, 0xAF}; // an IDR of layer 1
// MPEG-4 visual headers and VOPs (vop_coding_type in the top two bits).
const Bytes kVolHeaders{0, 0, 1, 0xB0, 0xF5, 0, 0, 1,    0xB5, 0x09,
                        0, 0, 1, 0x00, 0,    0, 1, 0x20, 0x00, 0xC8};
const Bytes kUserData{0, 0, 1, 0xB2, 'X', 'v', 'i', 'D', '0', '0', '5', '0'};
Bytes Vop(uint8_t codingType) {
  return {0,    0,    1,    0xB6, static_cast<uint8_t>(codingType << 6 | 0x10),
          0x4E, 0x3A, 0x91, 0x55, 0xC3,
          0x27, 0x88, 0x19};
}
// VOPs that are not coded (vop_coded 0 right behind a vop_time_increment of
// 5 and of 15 bits), as packed streams write them in place of a frame.
const Bytes kNotCodedIVop{0, 0, 1, 0xB6, 0x1C, 0x4F};
const Bytes kNotCodedIVop15{0, 0, 1, 0xB6, 0x1F, 0xFF, 0xF3, 0, 0};
// An intra VOP of a single byte of macroblock data: 5-bit time increment,
// vop_coded 1.
const Bytes kShortCodedIVop{0, 0, 1, 0xB6, 0x1C, 0x60, 0x0F, 0xC0};
// MPEG-1/2 sequence header, GOP and pictures (picture_coding_type in bits
// 5..3 of the second byte behind the start code).
const Bytes kSequence{0, 0, 1, 0xB3, 0x0A, 0x00, 0x78, 0x13};
const Bytes kGop{0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00};
Bytes Picture(uint8_t codingType) {
  return {0,   0, 1, 0x00, 0x00, static_cast<uint8_t>(codingType << 3 | 0x07),
          0xFF};
}

enum class Reader { H264, Hevc, Mpeg4, MpegVideo };

FrameKind Read(Reader reader, unsigned lengthSize, const FrameStart &frame) {
  switch (reader) {
  case Reader::H264:
    return repair::H264Frame(frame, lengthSize);
  case Reader::Hevc:
    return repair::HevcFrame(frame, lengthSize);
  case Reader::Mpeg4:
    return repair::Mpeg4Frame(frame);
  case Reader::MpegVideo:
    return repair::MpegVideoFrame(frame);
  }
  return FrameKind::Unknown;
}

struct FrameCase {
  const char *name;
  Reader reader;
  unsigned lengthSize; ///< H.264/HEVC: 0 for start codes
  Bytes bytes;
  /// The frame's whole size when only its first bytes are given; 0: the
  /// bytes are the whole frame.
  uint64_t size;
  FrameKind expected;
};

TEST(KeyFramesFromData, EachReaderTellsKeyFramesFromTheirFirstPicture) {
  const FrameKind key = FrameKind::Key, notKey = FrameKind::NotKey,
                  unknown = FrameKind::Unknown;
  const Reader h264 = Reader::H264, hevc = Reader::Hevc, mpeg4 = Reader::Mpeg4,
               mpeg = Reader::MpegVideo;
  const FrameCase cases[] = {
      // H.264 with start codes.
      {"idr after parameter sets and SEI", h264, 0,
       Join({AnnexB(kSps), AnnexB(kPps), {0, 0, 1}, kSei, AnnexB(kIdr)}), 0,
       key},
      {"p slice", h264, 0, AnnexB(kPSlice), 0, notKey},
      {"b slice after a delimiter", h264, 0,
       Join({AnnexB(kAud), {0, 0, 1}, kBSlice}), 0, notKey},
      {"open gop i picture behind a recovery point", h264, 0,
       Join(
           {AnnexB(kSps), AnnexB(kPps), AnnexB(kRecoverySei), AnnexB(kPSlice)}),
       0, key},
      {"recovery point as the second message", h264, 4,
       Join({Prefixed(kUserDataThenRecovery, 4), Prefixed(kPSlice, 4)}), 0,
       key},
      {"escaped user data is no recovery point", h264, 0,
       Join({AnnexB(kEscapedUserData), AnnexB(kPSlice)}), 0, notKey},
      {"recovery point behind the slice", h264, 0,
       Join({AnnexB(kPSlice), AnnexB(kRecoverySei)}), 0, notKey},
      {"first slice decides", h264, 0, Join({AnnexB(kPSlice), AnnexB(kIdr)}), 0,
       notKey},
      {"parameter sets alone", h264, 0, Join({AnnexB(kSps), AnnexB(kPps)}), 0,
       notKey},
      {"cut before the slice", h264, 0, Join({AnnexB(kSps), AnnexB(kPps)}), 900,
       unknown},
      {"forbidden bit", h264, 0, AnnexB({0xE5, 0x88}), 0, unknown},
      {"4-byte lengths without a start code", h264, 0, Prefixed(kIdr, 4), 0,
       key},
      {"neither form", h264, 0, {0x12, 0x34, 0x56, 0x78, 0x9A}, 0, unknown},
      // H.264 length-prefixed.
      {"idr, 4-byte lengths", h264, 4,
       Join({Prefixed(kSps, 4), Prefixed(kPps, 4), Prefixed(kIdr, 4)}), 0, key},
      {"p slice, 2-byte lengths", h264, 2,
       Join({Prefixed(kSei, 2), Prefixed(kPSlice, 2)}), 0, notKey},
      {"idr, 1-byte lengths", h264, 1, Prefixed(kIdr, 1), 0, key},
      // A length of 0x105 reads like a start code in front of a slice
      // header 0x05; taken as a length, it is a P slice.
      {"length that looks like a start code", h264, 4,
       Prefixed(Filled(kPSlice, 0x105, 0x5A), 4), 0, notKey},
      {"length past the frame", h264, 4, Join({{0, 0, 0x40, 0}, kIdr}), 0,
       unknown},
      {"zero length", h264, 4, Join({{0, 0, 0, 0}, Prefixed(kIdr, 4)}), 0,
       unknown},
      {"units end before the frame", h264, 4, Join({Prefixed(kSei, 4), {0, 0}}),
       0, unknown},
      {"slice behind the bytes given", h264, 4,
       Prefixed(Filled(kSei, 40, 0x11), 4), 52, unknown},
      // HEVC.
      {"hevc idr after parameter sets", hevc, 0,
       Join({AnnexB(kVps), AnnexB(kHevcSps), AnnexB(kHevcPps),
             AnnexB(kIdrWRadl)}),
       0, key},
      {"hevc cra", hevc, 0, AnnexB(kCra), 0, key},
      {"hevc trailing picture", hevc, 0, AnnexB(kTrail), 0, notKey},
      {"hevc rasl picture", hevc, 4, Prefixed(kRasl, 4), 0, notKey},
      {"hevc cra, 4-byte lengths", hevc, 4,
       Join({Prefixed(kVps, 4), Prefixed(kCra, 4)}), 0, key},
      {"hevc base layer decides", hevc, 0,
       Join({AnnexB(kEnhancementIdr), AnnexB(kTrail)}), 0, notKey},
      {"hevc temporal id of -1", hevc, 0, AnnexB({0x26, 0x00, 0xAF}), 0,
       unknown},
      {"hevc header cut short", hevc, 0, {0, 0, 1, 0x26}, 0, notKey},
      // MPEG-4 visual.
      {"i vop after the headers", mpeg4, 0,
       Join({kVolHeaders, kUserData, Vop(0)}), 0, key},
      {"p vop", mpeg4, 0, Vop(1), 0, notKey},
      {"b vop", mpeg4, 0, Vop(2), 0, notKey},
      {"sprite vop", mpeg4, 0, Vop(3), 0, notKey},
      {"packed p and b vops", mpeg4, 0, Join({Vop(1), Vop(2)}), 0, notKey},
      {"no vop: a placeholder frame", mpeg4, 0, {0x7F}, 0, notKey},
      {"i vop not coded", mpeg4, 0, kNotCodedIVop, 0, notKey},
      {"i vop not coded, long time increment", mpeg4, 0, kNotCodedIVop15, 0,
       notKey},
      {"not coded vop before a start code", mpeg4, 0,
       Join({kNotCodedIVop, kUserData}), 0, notKey},
      {"short coded i vop", mpeg4, 0, kShortCodedIVop, 0, key},
      {"i vop longer than the bytes given",
       mpeg4,
       0,
       {0, 0, 1, 0xB6, 0x1C},
       5000,
       key},
      {"headers, vop behind the bytes given", mpeg4, 0,
       Join({kVolHeaders, kUserData}), 4000, unknown},
      {"vop start code at the very end",
       mpeg4,
       0,
       {0, 0, 1, 0xB6},
       900,
       unknown},
      // MPEG-1/2 video.
      {"i picture after sequence header and gop", mpeg, 0,
       Join({kSequence, kGop, Picture(1)}), 0, key},
      {"p picture", mpeg, 0, Picture(2), 0, notKey},
      {"b picture", mpeg, 0, Picture(3), 0, notKey},
      {"d picture", mpeg, 0, Picture(4), 0, key},
      {"forbidden coding type", mpeg, 0, Picture(0), 0, unknown},
      {"sequence header alone", mpeg, 0, kSequence, 0, notKey},
      {"picture header cut off", mpeg, 0, Join({kSequence, {0, 0, 1, 0}}), 3000,
       unknown},
  };
  for (const FrameCase &c : cases) {
    const uint64_t size = c.size != 0 ? c.size : c.bytes.size();
    EXPECT_EQ(Read(c.reader, c.lengthSize, {c.bytes, size}), c.expected)
        << c.name;
  }
}

// Bytes of every kind, with start codes and small lengths frequent: no
// reader reads past what it is given, and whatever the first bytes decide,
// the whole frame decides alike.
TEST(KeyFramesFromData, ArbitraryBytesNeverMisleadTheReaders) {
  std::mt19937 random(14);
  const Reader readers[] = {Reader::H264, Reader::Hevc, Reader::Mpeg4,
                            Reader::MpegVideo};
  size_t decided = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes bytes(random() % 96);
    for (uint8_t &byte : bytes) {
      const uint32_t pick = random() % 8;
      byte = pick < 3 ? 0 : pick < 5 ? 1 : static_cast<uint8_t>(random());
    }
    const size_t prefix = bytes.empty() ? 0 : random() % (bytes.size() + 1);
    for (const Reader reader : readers) {
      for (unsigned lengthSize = 0; lengthSize <= 4; ++lengthSize) {
        // Only the prefix lies in memory that the reader may touch.
        const Bytes first(bytes.begin(),
                          bytes.begin() + static_cast<ptrdiff_t>(prefix));
        const FrameKind fromPrefix =
            Read(reader, lengthSize, {first, bytes.size()});
        const FrameKind fromWhole =
            Read(reader, lengthSize, {bytes, bytes.size()});
        if (fromPrefix != FrameKind::Unknown) {
          ++decided;
          EXPECT_EQ(fromPrefix, fromWhole)
              << "round " << round << " reader " << static_cast<int>(reader)
              << " length size " << lengthSize;
        }
      }
    }
  }
  EXPECT_GT(decided, 1000u);
}

repair::ProvisionalStream Stream(const char (&type)[5], uint32_t handler,
                                 uint32_t compression, Bytes extra = {}) {
  repair::ProvisionalStream stream;
  std::memcpy(stream.strh, type, 4);
  std::memcpy(stream.strh + 4, &handler, 4);
  if (std::string(type) == "vids") {
    stream.format.assign(40, 0);
    const uint32_t size = static_cast<uint32_t>(40 + extra.size());
    std::memcpy(stream.format.data(), &size, 4);
    std::memcpy(stream.format.data() + 16, &compression, 4);
    stream.format.insert(stream.format.end(), extra.begin(), extra.end());
  } else {
    stream.format.assign(18, 0);
  }
  return stream;
}

TEST(KeyFramesFromData, TheStreamFormatNamesTheCodec) {
  // avcC with lengthSizeMinusOne 1, hvcC with 3.
  Bytes avcC{1, 0x64, 0, 0x0C, 0xFD, 0xE1, 0, 4};
  Bytes hvcC(23, 0);
  hvcC[0] = 1;
  hvcC[21] = 0x0F;
  const Bytes annexB = Join({AnnexB(kSps), AnnexB(kPps)});
  struct Case {
    const char *name;
    repair::ProvisionalStream stream;
    CodecFamily family;
    unsigned nalLengthSize;
  } cases[] = {
      {"H264, start codes in strf",
       Stream("vids", Fcc("H264"), Fcc("H264"), annexB), CodecFamily::H264, 0},
      {"h264 without configuration", Stream("vids", 0, Fcc("h264")),
       CodecFamily::H264, 0},
      {"avc1 with avcC", Stream("vids", Fcc("avc1"), Fcc("avc1"), avcC),
       CodecFamily::H264, 2},
      {"AVC1 without configuration", Stream("vids", 0, Fcc("AVC1")),
       CodecFamily::H264, 4},
      {"x264 with avcC", Stream("vids", 0, Fcc("x264"), avcC),
       CodecFamily::H264, 2},
      {"HEVC, start codes", Stream("vids", 0, Fcc("HEVC"), annexB),
       CodecFamily::Hevc, 0},
      {"hvc1 with hvcC", Stream("vids", 0, Fcc("hvc1"), hvcC),
       CodecFamily::Hevc, 4},
      {"hev1 without configuration", Stream("vids", 0, Fcc("hev1")),
       CodecFamily::Hevc, 4},
      {"FMP4", Stream("vids", Fcc("FMP4"), Fcc("FMP4")), CodecFamily::Mpeg4, 0},
      {"xvid", Stream("vids", Fcc("xvid"), Fcc("XVID")), CodecFamily::Mpeg4, 0},
      {"DX50 by the handler alone", Stream("vids", Fcc("DX50"), Fcc("ABCD")),
       CodecFamily::Mpeg4, 0},
      {"mpg2", Stream("vids", 0, Fcc("mpg2")), CodecFamily::MpegVideo, 0},
      {"MPEG-1 by number", Stream("vids", 0, 0x10000001u),
       CodecFamily::MpegVideo, 0},
      {"BI_RGB", Stream("vids", Fcc("DIB "), 0), CodecFamily::Intra, 0},
      {"MJPG", Stream("vids", Fcc("mjpg"), Fcc("MJPG")), CodecFamily::Intra, 0},
      {"dvsd", Stream("vids", Fcc("dvsd"), Fcc("dvsd")), CodecFamily::Intra, 0},
      {"audio", Stream("auds", 0, 0), CodecFamily::Intra, 0},
      {"DIV3: not known", Stream("vids", Fcc("DIV3"), Fcc("DIV3")),
       CodecFamily::Unknown, 0},
      {"BI_RLE8: not known", Stream("vids", 0, 1), CodecFamily::Unknown, 0},
      {"text stream", Stream("txts", 0, 0), CodecFamily::Unknown, 0},
  };
  for (const Case &c : cases) {
    const repair::StreamCodec codec = repair::CodecOf(c.stream);
    EXPECT_EQ(codec.family, c.family) << c.name;
    EXPECT_EQ(codec.nalLengthSize, c.nalLengthSize) << c.name;
  }
}

// The pass over a segment: flags for the chunks no index covers, read
// from as many first bytes as decide (within the bound), none for those an
// index covers.
TEST(KeyFramesFromData, UnindexedChunksTakeTheFlagsTheirDataShows) {
  repair::ProvisionalHeader header;
  header.streams = {Stream("vids", 0, Fcc("H264")), Stream("auds", 0, 0),
                    Stream("vids", 0, Fcc("WMV3"))};
  const Bytes longSei = Filled(kSei, 6000, 0x5A);  // past the first read
  const Bytes hugeSei = Filled(kSei, 70000, 0x5A); // past the bound
  struct Chunk {
    const char *name;
    uint32_t stream;
    Bytes data;
    bool indexed;
    uint32_t expected;
  } chunks[] = {
      {"idr", 0, Join({AnnexB(kSps), AnnexB(kPps), AnnexB(kIdr)}), false,
       AVIIF_KEYFRAME},
      {"p slice", 0, AnnexB(kPSlice), false, 0},
      {"empty video", 0, {}, false, 0},
      {"p slice behind a long SEI", 0, Join({AnnexB(longSei), AnnexB(kPSlice)}),
       false, 0},
      {"p slice past the bound", 0, Join({AnnexB(hugeSei), AnnexB(kPSlice)}),
       false, AVIIF_KEYFRAME},
      {"garbage", 0, {0x12, 0x34, 0x56}, false, AVIIF_KEYFRAME},
      {"audio", 1, Bytes(960, 0x33), false, AVIIF_KEYFRAME},
      {"empty audio", 1, {}, false, 0},
      {"unknown codec", 2, AnnexB(kPSlice), false, AVIIF_KEYFRAME},
      {"indexed", 0, AnnexB(kPSlice), true, 0},
  };
  SparseFile file;
  repair::Segment segment;
  uint64_t at = 1024;
  for (const Chunk &chunk : chunks) {
    const uint32_t size = static_cast<uint32_t>(chunk.data.size());
    file.Write(at, reinterpret_cast<const uint8_t *>("00dc"), 4);
    file.Write(at + 4, reinterpret_cast<const uint8_t *>(&size), 4);
    file.Write(at + 8, chunk.data.data(), chunk.data.size());
    segment.chunks.push_back({at, 0, size, chunk.stream});
    if (chunk.indexed) {
      segment.knownFlags[at] = AVIIF_KEYFRAME;
    }
    at += 8 + size + (size & 1);
  }
  file.Resize(at);
  MemoryRepairFiles files;
  files.Put("take.avi", file);
  std::vector<repair::Segment> segments{segment};
  ASSERT_TRUE(repair::ClassifyUnindexedChunks(
      *files.OpenExisting(platform::FilePath::Utf8("take.avi"), false), header,
      segments));
  for (size_t i = 0; i < std::size(chunks); ++i) {
    const uint32_t flags = segments[0].chunks[i].flagsFromData;
    if (chunks[i].indexed) {
      EXPECT_EQ(flags, repair::kFlagsNotFromData) << chunks[i].name;
      continue;
    }
    ASSERT_NE(flags, repair::kFlagsNotFromData) << chunks[i].name;
    EXPECT_EQ(flags, chunks[i].expected) << chunks[i].name;
  }

  // A chunk whose data cannot be read fails the pass.
  segments[0].chunks.push_back({at + 4096, 0, 64, 0});
  EXPECT_FALSE(repair::ClassifyUnindexedChunks(
      *files.OpenExisting(platform::FilePath::Utf8("take.avi"), false), header,
      segments));
}

} // namespace
} // namespace sandrel::test
