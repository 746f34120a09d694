// Writes the fuzzers' seed corpora: a few call sequences for the writer
// fuzzer, encoded as harness/WriterScenario.cpp decodes them, and a few
// small files that the writer makes for the reader fuzzer.
//
//   sandrel_fuzz_seeds <fuzz folder>   (writes <fuzz folder>/corpus/...)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Sandrel.h"
#include "harness/WriterScenario.h"
#include "support/AviFixtures.h"
#include "support/MemoryFiles.h"

namespace {

using sandrel::fuzz::Operation;
namespace fs = std::filesystem;

// An input under construction, one operation and its arguments at a time.
class Seed {
public:
  Seed &U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Seed &U16(uint16_t v) { return Le(v, 2); }
  Seed &U32(uint32_t v) { return Le(v, 4); }
  Seed &U64(uint64_t v) { return Le(v, 8); }
  Seed &Op(Operation op) { return U8(static_cast<uint8_t>(op)); }

  // Open on a volume (selector of VolumeSize: 4 is 2^40, 3 is 4 GiB - 1),
  // interleaved or not, announcing totalFrames.
  Seed &Open(uint8_t volume, bool interleaved, uint16_t totalFrames) {
    Op(Operation::Open).U8(volume);
    if (volume == 0 || volume == 2 || volume == 6) {
      volume == 6 ? U64(0) : volume == 2 ? U16(0) : U32(0x7FFFFFFF);
    }
    U8(1);                   // the query succeeds
    U8(0);                   // 40000 microseconds per frame
    U8(interleaved ? 0 : 1); // flags: interleaved, or...
    if (!interleaved) {
      U32(0); // ...none
    }
    U8(1).U16(totalFrames); // frames announced
    U8(0);                  // dwStreams (ignored)
    U8(0);                  // no suggested buffer size
    U16(320).U16(240);      // width, height
    return U8(3);           // a real path and header
  }

  // A video (kind 0) or audio (kind 1) stream with its natural format.
  Seed &AddStream(uint8_t kind) {
    Op(Operation::AddStream).U8(kind);
    U32(0);                          // the raw type, unused for kinds 0 and 1
    U32(0);                          // fccHandler
    U8(0);                           // no flags
    U8(0);                           // 25 per second
    U32(0);                          // dwLength
    U8(0);                           // no suggested buffer size
    U32(0);                          // dwSampleSize
    U32(0).U32(0).U32(320).U32(240); // rcFrame
    if (kind == 0) {
      U32(320).U32(240); // biWidth, biHeight
    } else {
      U8(2).U32(48000).U32(192000).U8(0); // 2 channels, 48 kHz, block of 4
    }
    U8(0);        // the natural length
    U8(1);        // a real block
    U8(1);        // a real header
    return U8(1); // the number is asked for
  }

  // size selector of ChunkSize: 1 a byte count, 3 a 16-bit count, 6 a
  // power of two from 64 MiB.
  Seed &Write(uint8_t stream, uint8_t sizeKind, uint32_t size,
              uint8_t twoCC = 0, uint8_t flags = 1) {
    Op(Operation::Write).U8(3).U8(stream);
    U8(sizeKind);
    if (sizeKind == 1) {
      U8(static_cast<uint8_t>(size));
    } else if (sizeKind == 3) {
      U16(static_cast<uint16_t>(size));
    } else if (sizeKind == 6) {
      U8(static_cast<uint8_t>(size)).U8(0);
    }
    U8(twoCC).U8(flags);
    return U8(1); // with data
  }

  Seed &Burst(uint16_t count, uint8_t stream, uint8_t other, uint16_t size) {
    Op(Operation::WriteBurst).U16(count);
    U8(3).U8(stream).U8(3).U8(other);
    U16(size);
    return U8(0).U8(1); // "dc", key frames
  }

  Seed &Marker(uint16_t time, const std::string &chapter) {
    Op(Operation::AddMarker).U8(0).U16(time);
    U8(0); // no duration
    U8(2).U8(static_cast<uint8_t>(chapter.size()));
    for (const char c : chapter) {
      U8(static_cast<uint8_t>(c - 0x20));
    }
    return U8(0).U8(0).U8(0); // no comment, href or target
  }

  Seed &Close() { return Op(Operation::Close).U8(1); }

  Seed &Le(uint64_t v, int n) {
    for (int k = 0; k < n; ++k) {
      bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    return *this;
  }

  std::vector<uint8_t> bytes;
};

void Save(const fs::path &path, const std::vector<uint8_t> &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void WriterSeeds(const fs::path &folder) {
  Seed single;
  single.Open(4, false, 100).AddStream(0).AddStream(1);
  for (int k = 0; k < 6; ++k) {
    single.Write(0, 3, 1000 + k).Write(1, 1, 200);
  }
  single.Marker(5, "start").Close();
  Save(folder / "single-segment", single.bytes);

  Seed interleaved;
  interleaved.Open(4, true, 50).AddStream(0).AddStream(1);
  interleaved.Burst(300, 0, 1, 100).Marker(1, "one").Marker(2, "two");
  interleaved.Close();
  Save(folder / "interleaved-markers", interleaved.bytes);

  Seed segments;
  segments.Open(4, false, 2000).AddStream(0).AddStream(1);
  for (int k = 0; k < 12; ++k) {
    segments.Write(0, 6, 2).Write(1, 3, 4000); // 256 MiB frames
  }
  segments.Close();
  Save(folder / "several-segments", segments.bytes);

  Seed routines;
  routines.Op(Operation::ChunkRoutine).U8(0); // open the file
  routines.Op(Operation::ChunkRoutine).U8(1).U8(1).U8(1).U8(1);
  routines.U32(0).U32(0x20495641); // a RIFF form "AVI "
  routines.Op(Operation::ChunkRoutine).U8(5).U8(1).U32(0x68697661);
  routines.U8(0).U8(5).U8('a').U8('v').U8('i').U8('h').U8('!').U8(1).U8(0);
  routines.Op(Operation::ChunkRoutine).U8(4).U8(1).U8(0).U8(1).U8(1);
  routines.U32(0).U8(7);
  Save(folder / "chunk-routines", routines.bytes);

  // The same recordings on the writer's shipping stack, in each of its
  // modes, and one left unfinished there (its writer destroyed, the file
  // repaired).
  Seed unfinished;
  unfinished.Open(4, true, 100).AddStream(0).AddStream(1);
  for (int k = 0; k < 6; ++k) {
    unfinished.Write(0, 3, 1000 + k).Write(1, 1, 200);
  }
  unfinished.Op(Operation::NewWriter);
  const char *const modes[] = {"synchronous", "write-behind", "syncs"};
  for (uint8_t m = 0; m < 3; ++m) {
    auto onStack = [&](const char *name, const Seed &seed) {
      std::vector<uint8_t> bytes{
          static_cast<uint8_t>(sandrel::fuzz::kFirstStackModeByte + m)};
      bytes.insert(bytes.end(), seed.bytes.begin(), seed.bytes.end());
      Save(folder / (std::string("stack-") + modes[m] + "-" + name), bytes);
    };
    onStack("single-segment", single);
    onStack("interleaved-markers", interleaved);
    onStack("unfinished", unfinished);
  }
}

// A writer opened on path in memory with a video and an audio stream.
void OpenVideoAndAudio(Sandrel &writer, const sandrel::test::HostPath &path,
                       uint32_t flags) {
  using namespace sandrel::test;
  const MainAVIHeader header = MainHeader(10, flags);
  writer.Open(path.c_str(), &header);
  const AVIStreamHeader video = VideoHeader();
  const BITMAPINFOHEADER bitmap = Bitmap(16, 16);
  writer.AddStream(nullptr, &video, &bitmap, sizeof bitmap);
  const AVIStreamHeader audio = AudioHeader();
  const WAVEFORMATEX pcm = Pcm(8000, 1, 8);
  writer.AddStream(nullptr, &audio, &pcm, sizeof pcm);
}

std::vector<uint8_t> BytesOf(const sandrel::test::MemoryFileSystem &memory,
                             const sandrel::test::HostPath &path) {
  const auto file = memory.FileAt(path);
  std::vector<uint8_t> bytes(file->Size());
  file->Read(0, bytes.data(), bytes.size());
  return bytes;
}

void ReaderSeeds(const fs::path &folder) {
  using namespace sandrel::test;
  MemoryFileSystem memory;
  ScopedFiles scope(memory);
  const std::vector<uint8_t> frame(3000, 0x11);
  auto record = [&](const char *name, uint32_t flags, int markers) {
    const HostPath path = ToHostPath(std::string("/memory/") + name);
    Sandrel writer;
    OpenVideoAndAudio(writer, path, flags);
    for (int m = 0; m < markers; ++m) {
      writer.AddMarker(m * 40, 40, "chapter", "comment", nullptr, nullptr);
    }
    for (uint32_t k = 0; k < 6; ++k) {
      writer.Write(0, frame.data(), 100 + 31 * k, TwoCC("dc"),
                   k % 3 == 0 ? AVIIF_KEYFRAME : 0);
      writer.Write(1, frame.data(), 320 + k, TwoCC("wb"), AVIIF_KEYFRAME);
    }
    if (writer.Close(6, 1920) != 0) {
      std::fprintf(stderr, "%s could not be made\n", name);
      return;
    }
    Save(folder / name, BytesOf(memory, path));
  };
  record("plain", 0, 0);
  record("interleaved", AVIF_ISINTERLEAVED, 0);
  record("markers", 0, 2);
}

// Recordings whose writer was destroyed before Close, as a crash leaves
// them: whole, and cut inside the last chunk.
void RepairSeeds(const fs::path &folder) {
  using namespace sandrel::test;
  MemoryFileSystem memory;
  ScopedFiles scope(memory);
  const std::vector<uint8_t> frame(3000, 0x22);
  auto record = [&](const char *name, uint32_t flags, int markers,
                    uint32_t cutBy) {
    const HostPath path = ToHostPath(std::string("/memory/") + name);
    {
      Sandrel writer;
      OpenVideoAndAudio(writer, path, flags);
      for (int m = 0; m < markers; ++m) {
        writer.AddMarker(m * 40, 40, "chapter", nullptr, nullptr, nullptr);
      }
      for (uint32_t k = 0; k < 5; ++k) {
        writer.Write(0, frame.data(), 90 + 17 * k, TwoCC("dc"),
                     k % 2 == 0 ? AVIIF_KEYFRAME : 0);
        writer.Write(1, frame.data(), 200 + k, TwoCC("wb"), AVIIF_KEYFRAME);
      }
    }
    std::vector<uint8_t> bytes = BytesOf(memory, path);
    bytes.resize(bytes.size() - cutBy);
    Save(folder / name, bytes);
  };
  record("unfinished", 0, 0, 0);
  record("unfinished-interleaved", AVIF_ISINTERLEAVED, 1, 0);
  record("cut-in-a-chunk", 0, 2, 100);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sandrel_fuzz_seeds <fuzz folder>\n");
    return 2;
  }
  const fs::path folder = fs::path(argv[1]) / "corpus";
  WriterSeeds(folder / "writer_fuzzer");
  ReaderSeeds(folder / "reader_fuzzer");
  RepairSeeds(folder / "repair_fuzzer");
  return 0;
}
