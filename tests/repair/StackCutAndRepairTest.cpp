// A recording cut off at any moment on the stack that ships, and repaired:
// the writer's write buffer and, when asked for, its write-behind queue
// over in-memory files whose every write is journalled. The file as it
// stood after any write (or in the middle of one) repairs, and the
// repaired file passes the structure checker and holds exactly the
// acknowledged chunks whose bytes had all reached the file, in order, at
// their places. In three modes: synchronous, writing behind, and with the
// syncs of the crash protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SandrelRepair.h"
#include "output/ServicesFile.h"
#include "support/AviFixtures.h"
#include "support/CrashJournal.h"
#include "support/MemoryFiles.h"
#include "support/StackModes.h"
#include "support/TestFiles.h"
#include "support/avi/AviStructure.h"
#include "writer/Internals.h"

namespace sandrel::test {
namespace {

struct Recording {
  SparseFile file;
  std::vector<WriteJournal::Record> records;
  int32_t closeResult = -1;
};

// Video frames of varied sizes (some large enough to pass the buffer) with
// audio between them, markers before the first chunk and in the middle.
Recording Record(StackMode mode) {
  MemoryFileSystem memory;
  memory.largestFile = uint64_t{1} << 30;
  WriteJournal journal(memory);
  output::ServicesFileSystem stack(journal);
  Recording recording;
  {
    Sandrel writer;
    const SandrelOptions options = StackOptions(mode, 256u << 10);
    EXPECT_EQ(writer.SetOptions(&options), 0);
    const HostPath path = ToHostPath("/memory/recording.avi");
    const MainAVIHeader main = MainHeader(48, AVIF_ISINTERLEAVED);
    EXPECT_EQ(writer::Internals::OpenOn(writer, stack, path.c_str(), &main), 0);
    const AVIStreamHeader video = VideoHeader();
    const BITMAPINFOHEADER bitmap = Bitmap(64, 48);
    EXPECT_EQ(writer.AddStream(nullptr, &video, &bitmap, sizeof bitmap), 0);
    AVIStreamHeader audio = AudioHeader();
    audio.dwRate = 48000;
    audio.dwSampleSize = 4;
    const WAVEFORMATEX pcm = Pcm();
    EXPECT_EQ(writer.AddStream(nullptr, &audio, &pcm, sizeof pcm), 0);
    writer.AddMarker(0, 500, "start", nullptr, nullptr, nullptr);
    // Bytes no chunk header begins with, so a torn chunk never reads as a
    // whole one.
    const std::vector<uint8_t> payload(200000, 0xEE);
    for (uint32_t i = 0; i < 48; ++i) {
      if (i == 20) {
        writer.AddMarker(20000, 500, "middle", nullptr, nullptr, nullptr);
      }
      const uint32_t size = i % 8 == 3 ? 150001 + 2 * i : 700 + 37 * i;
      EXPECT_EQ(writer.Write(0, payload.data(), size, 0x6364, AVIIF_KEYFRAME),
                0);
      EXPECT_EQ(writer.Write(1, payload.data(), 800 + 4 * (i % 5), 0x6277, 0),
                0);
    }
    recording.closeResult = writer.Close(48, 48 * 200);
  }
  recording.records = journal.Records();
  recording.file = journal.StateAfter(recording.records.size());
  return recording;
}

// Every data chunk of the report, in file order.
std::vector<avi::ChunkInfo> ChunksOf(const avi::AviReport &report) {
  std::vector<avi::ChunkInfo> chunks;
  for (const avi::StreamInfo &stream : report.streams) {
    chunks.insert(chunks.end(), stream.chunks.begin(), stream.chunks.end());
  }
  std::sort(chunks.begin(), chunks.end(),
            [](const avi::ChunkInfo &a, const avi::ChunkInfo &b) {
              return a.offset < b.offset;
            });
  return chunks;
}

// The chunks from the first on that lie in state as in the finished file,
// header and data: the ones a repair must keep.
size_t WholeChunks(const std::vector<avi::ChunkInfo> &chunks,
                   const SparseFile &finished, const SparseFile &state) {
  size_t whole = 0;
  std::vector<uint8_t> expected, found;
  for (const avi::ChunkInfo &chunk : chunks) {
    const size_t length = 8 + size_t{chunk.size};
    expected.resize(length);
    found.resize(length);
    if (chunk.offset + length > state.Size() ||
        !finished.Read(chunk.offset, expected.data(), length) ||
        !state.Read(chunk.offset, found.data(), length) || found != expected) {
      break;
    }
    ++whole;
  }
  return whole;
}

int32_t RepairInMemory(const SparseFile &state, SparseFile &result) {
  MemoryRepairFiles files;
  auto entry = files.Put("cut.avi", state);
  SandrelRepairReport report{};
  const int32_t status = RepairIn(files, "cut.avi", nullptr, &report);
  result = *entry->file;
  return status;
}

class StackCutAndRepair : public ::testing::TestWithParam<StackMode> {};

TEST_P(StackCutAndRepair, EveryCutRepairsToTheChunksThatReachedTheFile) {
  const Recording full = Record(GetParam());
  ASSERT_EQ(full.closeResult, 0);
  const avi::AviReport finished = avi::CheckAviStructure(full.file);
  ASSERT_TRUE(finished.errors.empty()) << finished.ErrorText();
  const std::vector<avi::ChunkInfo> chunks = ChunksOf(finished);
  ASSERT_EQ(chunks.size(), 96u);

  size_t repaired = 0, damaged = 0;
  SparseFile running;
  for (size_t r = 0; r <= full.records.size(); ++r) {
    const WriteJournal::Record *next =
        r < full.records.size() ? &full.records[r] : nullptr;
    // The write's start and middle, and each chunk end inside it and the
    // byte before: the buffer's writes hold many chunks.
    std::vector<uint32_t> parts = {0};
    if (next != nullptr && next->count > 1) {
      parts.push_back(next->count / 2);
      for (const avi::ChunkInfo &chunk : chunks) {
        const uint64_t end = chunk.offset + 8 + chunk.size;
        if (end > next->position + 1 && end < next->position + next->count) {
          parts.push_back(static_cast<uint32_t>(end - next->position));
          parts.push_back(static_cast<uint32_t>(end - next->position - 1));
        }
      }
      std::sort(parts.begin(), parts.end());
      parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    }
    for (const uint32_t bytes : parts) {
      SCOPED_TRACE(std::string(StackModeName(GetParam())) + ": cut after " +
                   std::to_string(r) + " writes and " + std::to_string(bytes) +
                   " bytes");
      SparseFile state = running;
      if (bytes != 0) {
        WriteJournal::Apply(state, *next, bytes);
      }
      const size_t whole = WholeChunks(chunks, full.file, state);
      SparseFile result;
      const int32_t status = RepairInMemory(state, result);
      if (status == SANDREL_REPAIR_DAMAGED ||
          status == SANDREL_REPAIR_NOT_OURS) {
        EXPECT_EQ(whole, 0u) << SandrelRepairStatusText(status)
                             << ": a file with whole chunks is repaired";
        ++damaged;
        continue;
      }
      if (status == SANDREL_REPAIR_ALREADY_FINISHED) {
        // Close's last change has reached the file: it is whole.
        const avi::AviReport check = avi::CheckAviStructure(state);
        EXPECT_TRUE(check.errors.empty()) << check.ErrorText();
        EXPECT_EQ(ChunksOf(check).size(), chunks.size());
        EXPECT_EQ(whole, chunks.size());
        continue;
      }
      ASSERT_EQ(status, SANDREL_REPAIR_REPAIRED)
          << SandrelRepairStatusText(status);
      const avi::AviReport check = avi::CheckAviStructure(result);
      ASSERT_TRUE(check.errors.empty()) << check.ErrorText();
      const std::vector<avi::ChunkInfo> kept = ChunksOf(check);
      ASSERT_EQ(kept.size(), whole) << "the acknowledged chunks on the file";
      for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].offset, chunks[i].offset) << i;
        EXPECT_EQ(kept[i].id, chunks[i].id) << i;
        EXPECT_EQ(kept[i].size, chunks[i].size) << i;
      }
      ++repaired;
    }
    if (next != nullptr) {
      WriteJournal::Apply(running, *next, next->count);
    }
  }
  RecordProperty("writes", std::to_string(full.records.size()));
  RecordProperty("repaired", std::to_string(repaired));
  RecordProperty("damaged", std::to_string(damaged));
  EXPECT_GT(repaired, full.records.size() / 2);
}

SANDREL_INSTANTIATE_STACK_MODES(StackCutAndRepair);

} // namespace
} // namespace sandrel::test
