/*
 * Plays a script's steps through a real writer whose files live in memory, and returns what was
 * written together with the means to find each step in it. The writer's output passes through the
 * journal, then the fault injector, then the memory files. Steps, chunks and Close are tied to the
 * journal by record indexes taken as the run goes on, so a test can cut the recording at a chosen
 * point.
 */
#include "RecordingScript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/AviFixtures.h"
#include "support/FaultInjection.h"
#include "support/MemoryFiles.h"

namespace sandrel::test {
namespace {

// Low byte first, as stored in a chunk id: 0x64 'd', then 0x63 'c'.
constexpr uint16_t kDc = 0x6364;
constexpr uint16_t kWb = 0x6277;
constexpr uint32_t kAudioSampleSize = 4;

// Chunk bodies: bytes that no chunk header begins with, so a torn chunk
// never reads as a whole one.
const std::vector<uint8_t> &Payload() {
  static const std::vector<uint8_t> bytes(1u << 16, 0xEE);
  return bytes;
}

} // namespace

// A 960-byte audio chunk counts 960 / 4 = 240; chunks of other streams count 1, and those flagged
// AVIIF_NO_TIME count nothing.
uint32_t LengthOf(const RecordingScript &, const ScriptStep &step) {
  if ((step.flags & AVIIF_NO_TIME) != 0) {
    return 0;
  }
  return step.stream == 1 ? step.size / kAudioSampleSize : 1;
}

ScriptRun RunScript(const RecordingScript &script, size_t chunks,
                    size_t markersBefore, bool close,
                    uint64_t failCloseWritesFrom) {
  MemoryFileSystem memory;
  memory.largestFile =
      script.severalSegments ? uint64_t{1} << 40 : uint64_t{1} << 30;
  // Dropped bodies come from a buffer larger than any chunk's address
  // range: only its start is looked at.
  static const std::vector<uint8_t> dropped(64, 0);
  memory.DropWritesFrom(dropped.data(), dropped.size());
  FaultInjector failing(memory);
  WriteJournal journal(failing);
  journal.DropWritesFrom(dropped.data(), dropped.size());
  // Declared before the writer, so that the writer is destroyed first, while the layers below it
  // still exist.
  ScopedFiles files(journal);

  ScriptRun run;
  const HostPath path = ToHostPath("/memory/recording.avi");
  Sandrel writer;
  const MainAVIHeader main =
      MainHeader(static_cast<uint32_t>(script.steps.size()),
                 (script.interleaved ? AVIF_ISINTERLEAVED : 0) | script.flags);
  if (script.syncMilliseconds != 0) {
    SandrelOptions options{};
    options.structSize = sizeof options;
    options.syncMilliseconds = script.syncMilliseconds;
    EXPECT_EQ(writer.SetOptions(&options), 0);
  }
  EXPECT_EQ(writer.Open(path.c_str(), &main), 0);
  const AVIStreamHeader video = VideoHeader();
  const BITMAPINFOHEADER bitmap = Bitmap(64, 48);
  EXPECT_EQ(writer.AddStream(nullptr, &video, &bitmap, sizeof bitmap), 0);
  if (script.audio) {
    AVIStreamHeader audio = AudioHeader();
    audio.dwRate = 48000;
    // Must equal the divisor in LengthOf, or the audio length given to Close would not match the
    // chunks.
    audio.dwSampleSize = kAudioSampleSize;
    const WAVEFORMATEX pcm = Pcm();
    EXPECT_EQ(writer.AddStream(nullptr, &audio, &pcm, sizeof pcm), 0);
  }
  uint32_t frames = 0;
  uint32_t audioLength = 0;
  size_t written = 0;
  for (size_t i = 0; i < script.steps.size(); ++i) {
    const ScriptStep &step = script.steps[i];
    // Recorded before any step can be skipped, so the entries stay parallel to script.steps.
    run.stepFirstRecord.push_back(journal.Records().size());
    if (step.addsStream) {
      if (i < markersBefore) {
        EXPECT_EQ(writer.AddStream(nullptr, &video, &bitmap, sizeof bitmap), 0)
            << script.name << " step " << i;
      }
      continue;
    }
    if (step.marker) {
      // Compares the step's index, not a count of markers: 5 admits markers among steps 0 to 4.
      if (i < markersBefore) {
        const std::string text = "chapter " + std::to_string(i);
        writer.AddMarker(static_cast<int64_t>(i) * 1000, 500, text.c_str(),
                         nullptr, nullptr, nullptr);
      }
      continue;
    }
    // Skips rather than ends the loop, since later markers and streams may still be due.
    if (written == chunks) {
      continue;
    }
    const void *data = script.dropPayloads ? dropped.data() : Payload().data();
    EXPECT_LE(step.size, script.dropPayloads ? UINT32_MAX : Payload().size());
    const uint16_t code =
        step.twoCC != 0 ? step.twoCC : (step.stream == 1 ? kWb : kDc);
    EXPECT_EQ(writer.Write(step.stream, data, step.size, code, step.flags), 0)
        << script.name << " step " << i;
    // With 10 records after Write the mark is 9, so a cut after 10 records includes the chunk.
    run.chunks.push_back({i, journal.Records().size() - 1});
    ++written;
    if (script.syncMilliseconds != 0 && written % 5 == 0) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(script.syncMilliseconds + 1));
    }
    if (step.stream == 0) {
      ++frames;
    } else if (step.stream == 1) {
      audioLength += LengthOf(script, step);
    }
  }
  run.closeFirstRecord = journal.Records().size();
  // Armed only after the steps, so that their own writes go through.
  if (failCloseWritesFrom != 0) {
    failing.FailFrom(FileOp::Write, failCloseWritesFrom);
  }
  if (close) {
    run.closeResult = writer.Close(frames, script.audio ? audioLength : 0);
  }
  // Taken while the writer still exists: without Close, nothing its destructor does shows in the
  // result.
  run.records = journal.Records();
  run.file = journal.StateAfter(run.records.size());
  return run;
}

} // namespace sandrel::test
