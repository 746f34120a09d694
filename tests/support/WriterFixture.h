// A writer whose file lives in memory, with the file services and the heap
// open to fault injection.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "Sandrel.h"
#include "support/AviFixtures.h"
#include "support/FailingHeap.h"
#include "support/FaultInjection.h"
#include "support/MemoryFiles.h"
#include "support/SandrelInspector.h"
#include "support/TestFiles.h"

namespace sandrel::test {

/// Whether result is one the writer's calls return: 0 or one of the
/// AVIERR_* codes.
inline bool IsWriterResult(int32_t result) {
  constexpr int32_t kResults[] = {0,
                                  AVIERR_MEMORY,
                                  AVIERR_BADPARAM,
                                  AVIERR_FILEREAD,
                                  AVIERR_FILEWRITE,
                                  AVIERR_FILEOPEN};
  return std::find(std::begin(kResults), std::end(kResults), result) !=
         std::end(kResults);
}

class WriterFixture : public ::testing::Test {
protected:
  WriterFixture() : faults(memory), files(faults), heapScope(heap) {}

  /// Opens the writer on the in-memory path; expects success.
  void OpenWriter(const MainAVIHeader &header = MainHeader()) {
    ASSERT_EQ(writer->Open(path.c_str(), &header), 0);
  }
  /// Opens the writer with no room set aside for markers and streams added
  /// after the first Write: the region holds what is declared then and the
  /// fixed spare room, as it has always been counted.
  void OpenWriterWithoutLaterRoom(const MainAVIHeader &header = MainHeader()) {
    SandrelOptions options{};
    options.structSize = sizeof options;
    options.markerRoomBytes = SANDREL_ROOM_NONE;
    options.lateStreams = SANDREL_ROOM_NONE;
    ASSERT_EQ(writer->SetOptions(&options), 0);
    OpenWriter(header);
  }
  int32_t AddVideo(int32_t width = 320, int32_t height = 240) {
    const AVIStreamHeader header = VideoHeader();
    const BITMAPINFOHEADER format = Bitmap(width, height);
    int32_t number = -1;
    EXPECT_EQ(writer->AddStream(&number, &header, &format, sizeof format), 0);
    return number;
  }
  int32_t AddAudio(const WAVEFORMATEX &format = Pcm()) {
    const AVIStreamHeader header = AudioHeader();
    int32_t number = -1;
    EXPECT_EQ(writer->AddStream(&number, &header, &format, sizeof format), 0);
    return number;
  }

  // Null until a create has reached memory; the file can still be read after the writer closes it.
  std::shared_ptr<MemoryFile> File() const { return memory.FileAt(path); }
  std::vector<uint8_t> Bytes(uint64_t offset = 0,
                             size_t length = SIZE_MAX) const {
    auto file = File();
    if (!file) {
      return {};
    }
    // The default length means everything from offset to the end, so offset must not exceed the
    // file's size.
    if (length == SIZE_MAX) {
      length = static_cast<size_t>(file->Size() - offset);
    }
    std::vector<uint8_t> bytes(length);
    EXPECT_TRUE(file->Read(offset, bytes.data(), length));
    return bytes;
  }
  SandrelInspector Inspect() const { return SandrelInspector(*writer); }

  // Only a key in memory's map; no such file is made on disk.
  const HostPath path = ToHostPath("/memory/out.avi");
  MemoryFileSystem memory;
  FaultInjector faults;
  ScopedFiles files;
  FailingHeap heap;
  ScopedHeap heapScope;
  std::unique_ptr<Sandrel> writer = std::make_unique<Sandrel>();
};

} // namespace sandrel::test
