// Finished files byte for byte: a set of representative recordings, each
// compared with the digest of the file the writer has always produced for
// it. The header lists, indexes and sizes are hashed in full; only the
// bodies of large data chunks (written from a buffer the in-memory file does
// not keep, so they read as zero) are hashed by their size. A recording
// that announces no length, or one long enough that the room for markers to
// come outgrows the region's fixed spare room, has a larger header region
// than before that room was set aside; its digest changed with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/RiffRead.h"
#include "support/WriterFixture.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint16_t kDc = 0x6364;
constexpr uint16_t kWb = 0x6277;
constexpr uint32_t kQuarterGiB = 1u << 28;
constexpr uint32_t kLargeBody = 1u << 20;

// FNV-1a over the bytes of the file, walking its chunks so that the bodies
// of chunks above kLargeBody count by their size only.
class FileDigest {
public:
  explicit FileDigest(const ByteSource &file) : file_(file) {
    Walk(0, file.Size());
  }
  uint64_t value() const { return hash_; }

private:
  void Add(const void *data, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; ++i) {
      // FNV-1a takes a byte in by exclusive or first and then multiplies by the 64-bit FNV prime;
      // the product wraps modulo 2^64. Another order or constant would make every stored digest
      // useless.
      hash_ = (hash_ ^ bytes[i]) * 0x100000001B3ull;
    }
  }
  // The range is read into memory in one piece, which is why Walk passes headers, pad bytes and
  // bodies of up to kLargeBody bytes, but not the larger bodies.
  void AddRange(uint64_t offset, uint64_t length) {
    const std::vector<uint8_t> bytes =
        ReadBytes(file_, offset, static_cast<size_t>(length));
    Add(bytes.data(), bytes.size());
  }
  void Walk(uint64_t position, uint64_t end) {
    while (end - position >= 8) {
      const ChunkHeader header = ReadChunkHeader(file_, position);
      // A size field that runs past the enclosing range is cut to its end.
      const uint64_t bodyEnd =
          std::min<uint64_t>(end, position + 8 + uint64_t{header.size});
      // An odd chunk is followed by a pad byte that its size leaves out: size 41 at position 0
      // gives a body end of 49 and the next chunk at 50.
      const uint64_t next =
          std::min<uint64_t>(end, bodyEnd + (header.size & 1));
      if ((header.id == "RIFF" || header.id == "LIST") && header.size >= 4) {
        // Id, size and form type are hashed here and the chunks inside by the recursion, so a
        // large chunk within a list still counts by its size only.
        AddRange(position, 12);
        Walk(position + 12, bodyEnd);
        AddRange(bodyEnd, next - bodyEnd);
      } else if (bodyEnd - position - 8 > kLargeBody) {
        AddRange(position, 8);
        const uint64_t skipped = bodyEnd - position - 8;
        // The length goes in as the variable's eight raw bytes, so the digest depends on the
        // host's byte order. A body of 2^28 + 1 bytes adds 8 header bytes, these 8 and one pad
        // byte.
        Add(&skipped, sizeof skipped);
        AddRange(bodyEnd, next - bodyEnd);
      } else {
        AddRange(position, next - position);
      }
      position = next;
    }
    // Fewer than 8 bytes are left, too few for a chunk header; they are hashed too, so stray bytes
    // at the end change the digest.
    AddRange(position, end - position);
  }

  const ByteSource &file_;
  uint64_t hash_ = 0xCBF29CE484222325ull;
};

class FinishedFiles : public WriterFixture {
protected:
  void SetUp() override {
    memory.DropWritesFrom(dropped.data(), dropped.size());
  }
  int32_t WriteSmall(int32_t stream, uint32_t size, uint16_t code,
                     uint32_t flags = AVIIF_KEYFRAME) {
    std::vector<uint8_t> data(size);
    for (uint32_t i = 0; i < size; ++i) {
      // The stream number shifts the pattern, so that equal-sized chunks of two streams differ and
      // a mix-up changes the digest.
      data[i] = static_cast<uint8_t>(i * 7 + static_cast<uint32_t>(stream));
    }
    return writer->Write(stream, data.data(), size, code, flags);
  }
  int32_t WriteLarge(int32_t stream, uint32_t size, uint16_t code = kDc,
                     uint32_t flags = AVIIF_KEYFRAME) {
    // The size goes far beyond the buffer's 64 bytes. This relies on SetUp having registered the
    // buffer with the in-memory file, which drops writes from it; another source would need its
    // full length.
    return writer->Write(stream, dropped.data(), size, code, flags);
  }
  void AddMarkers(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      // The index picks the mix of fields. Marker 4 gets time 4000, duration -4, comment "cccc", a
      // link and a target; marker 3 gets time 3000, duration 0, "ccc", an empty link and a null
      // target.
      const std::string chapter = "Chapter " + std::to_string(i);
      const std::string comment(static_cast<size_t>(i % 5), 'c');
      writer->AddMarker(1000 * i, i % 3 == 0 ? 0 : -i, chapter.c_str(),
                        comment.c_str(), i % 2 == 0 ? "http://a.invalid" : "",
                        i % 4 == 0 ? "tgt" : nullptr);
    }
  }
  // The type needs at least four characters, as four are copied into the header.
  void AddFormatted(const char *type, size_t formatBytes) {
    AVIStreamHeader header = VideoHeader(30000, 1001);
    header.fccType = Fcc("vids");
    std::memcpy(&header.fccType, type, 4);
    header.dwSuggestedBufferSize = 100;
    header.rcFrame = {1, 2, 3, 4};
    std::vector<uint8_t> format(formatBytes);
    for (size_t i = 0; i < formatBytes; ++i) {
      format[i] = static_cast<uint8_t>(i + 1);
    }
    ASSERT_EQ(writer->AddStream(nullptr, &header, format.data(),
                                static_cast<int32_t>(formatBytes)),
              0);
  }

  std::vector<uint8_t> dropped = std::vector<uint8_t>(64, 0x5A);
};

struct Recording {
  const char *name;
  uint64_t largestFile;
  // Makes the whole recording, from OpenWriter to Close, with the fixture's current writer, which
  // the loop below replaces before each call.
  std::function<void()> record;
  uint64_t digest;
};

TEST_F(FinishedFiles, EveryByteOfTheRepresentativeRecordingsStaysTheSame) {
  const Recording recordings[] = {
      {"one segment with markers", 0x7FFFFFFF,
       [this] {
         OpenWriter(MainHeader(0));
         AddVideo(64, 48);
         AddAudio(Pcm(44100, 2, 16));
         AddMarkers(0, 3);
         for (uint32_t i = 0; i < 6; ++i) {
           ASSERT_EQ(WriteSmall(0, 300 + i, kDc, i % 3 == 0 ? 16 : 0), 0);
           ASSERT_EQ(WriteSmall(1, 100, kWb), 0);
         }
         AddMarkers(3, 2); // after the first Write
         ASSERT_EQ(writer->Close(6, 150), 0);
       },
       0x8ca4b6a8e582c99eull},
      {"several segments", uint64_t{1} << 40,
       [this] {
         OpenWriter(MainHeader(100));
         AddVideo();
         AddAudio(Pcm(48000, 2, 16));
         AddMarkers(0, 1);
         for (int frame = 0; frame < 20; ++frame) {
           // Twenty frames of 256 MiB come to 5 GiB, which spreads over several segments; the odd
           // frames are one byte longer, so that a pad byte follows them.
           ASSERT_EQ(WriteLarge(0, kQuarterGiB + (frame & 1), kDc,
                                frame % 2 == 0 ? AVIIF_KEYFRAME : 0),
                     0);
           if (frame == 8 || frame == 15) {
             ASSERT_EQ(WriteSmall(1, 4000, kWb), 0);
             ASSERT_EQ(WriteSmall(1, 4004, kWb), 0);
           }
         }
         ASSERT_EQ(writer->Close(20, 4001), 0);
       },
       0xa4e8190be2133a7dull},
      {"interleaved over segments", uint64_t{1} << 40,
       [this] {
         OpenWriter(MainHeader(50, AVIF_ISINTERLEAVED));
         AddVideo(32, 32);
         AddAudio(Pcm(22050, 1, 8));
         for (int frame = 0; frame < 12; ++frame) {
           ASSERT_EQ(WriteLarge(0, kQuarterGiB + 3), 0);
           ASSERT_EQ(WriteSmall(1, 1103, kWb), 0);
         }
         ASSERT_EQ(writer->Close(12, 12 * 1103), 0);
       },
       0x0bf3e7ff18fc9f73ull},
      {"odd format sizes, audio first", 0x7FFFFFFF,
       [this] {
         OpenWriter(MainHeader(7));
         AddAudio(Pcm(8000, 1, 8));
         AddFormatted("vids", 41);
         AddFormatted("txts", 1);
         AddFormatted("mids", 0);
         ASSERT_EQ(WriteSmall(0, 801, kWb), 0);
         ASSERT_EQ(WriteSmall(1, 13, kDc), 0);
         ASSERT_EQ(WriteSmall(2, 3, TwoCC("tx"), AVIIF_NO_TIME), 0);
         AddFormatted("txts", 23); // a stream declared after the first Write
         ASSERT_EQ(WriteSmall(4, 5, kDc), 0);
         ASSERT_EQ(WriteSmall(0, 0, kWb), 0);
         ASSERT_EQ(writer->Close(3, 1602), 0);
       },
       0x59efb4f3f3f7e470ull},
      {"sixteen streams of a long recording", uint64_t{1} << 40,
       [this] {
         OpenWriter(MainHeader(100000));
         AddVideo(1920, 1080);
         for (int i = 1; i < 16; ++i) {
           AddAudio(Pcm(48000, static_cast<uint16_t>(1 + i % 2), 16));
         }
         for (int frame = 0; frame < 10; ++frame) {
           ASSERT_EQ(WriteLarge(0, kQuarterGiB), 0);
           for (int32_t s = 1; s < 16; ++s) {
             // The sizes run from 68 to 124 bytes, a different one for each stream, and are
             // multiples of 4, so they hold whole samples in mono and in stereo.
             ASSERT_EQ(WriteSmall(s, 64 + 4 * static_cast<uint32_t>(s), kWb),
                       0);
           }
         }
         ASSERT_EQ(writer->Close(10, 999), 0);
       },
       0xc25f5ce91b2cbff0ull},
  };
  for (const Recording &recording : recordings) {
    SCOPED_TRACE(recording.name);
    writer = std::make_unique<Sandrel>();
    memory.largestFile = recording.largestFile;
    recording.record();
    // An ASSERT inside record or a helper only leaves that function, so the fatal failure is
    // looked up here; otherwise the loop would go on to digest an unfinished file.
    if (HasFatalFailure()) {
      return;
    }
    const avi::AviReport report = avi::CheckAviStructure(*File());
    EXPECT_TRUE(report.errors.empty()) << report.ErrorText();
    const uint64_t digest = FileDigest(*File()).value();
    // On a mismatch the message gives the new digest in hexadecimal, as the table has it, and the
    // file size, which helps to tell a changed layout from changed contents.
    EXPECT_EQ(digest, recording.digest)
        << std::hex << "digest 0x" << digest << " size 0x" << File()->Size();
  }
}

} // namespace
} // namespace sandrel::test
