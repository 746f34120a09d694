// Real recordings killed with SIGKILL at random moments and repaired: every
// repaired file passes the structure checker and holds, in order and byte
// for byte, every chunk the child reported done, but for those still in
// the write buffer (at most its size); the readers take it without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "InteropChecks.h"
#include "KillRecording.h"
#include "SandrelRepair.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

using interop::WrittenFile;

// Upper bound, 1048576 bytes, for chunks reported done but missing after the repair. It is a
// literal of its own and not read from the writer, so a larger write buffer there needs a larger
// value here.
constexpr uint64_t kWriteBufferBytes = uint64_t{1} << 20;
// Each frame gives one video and one audio chunk, 600 in all. The recorder sleeps 2 ms after each
// frame, so a full run takes at least 600 ms.
constexpr uint32_t kFrames = 300;

struct KilledChild {
  size_t reportedChunks = 0;
  bool closed = false;
  bool killed = false;
  /// The steady clock's milliseconds at the kill, and of each marker the
  /// recorder reported added.
  long long killedAt = 0;
  std::vector<long long> markersAddedAt;
};

long long SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs the recorder and kills it after afterMs milliseconds (or lets it
// end), counting the chunks it reported done.
KilledChild RecordAndKill(const std::string &path, unsigned afterMs,
                          uint32_t flags, uint32_t frames = kFrames,
                          unsigned markersPerSecond = 0,
                          unsigned pauseUs = 2000) {
  KilledChild result;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    const std::string frameCount = std::to_string(frames);
    const std::string rate = std::to_string(markersPerSecond);
    const std::string pause = std::to_string(pauseUs);
    ::execl(SANDREL_KILLED_RECORDER, SANDREL_KILLED_RECORDER, path.c_str(),
            frameCount.c_str(), std::to_string(flags).c_str(), rate.c_str(),
            pause.c_str(), static_cast<char *>(nullptr));
    std::_Exit(127);
  }
  ::close(pipeEnds[1]);
  std::string output;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(afterMs);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.killedAt = SteadyMilliseconds();
      ::kill(child, SIGKILL);
      result.killed = true;
      break;
    }
    pollfd ready{pipeEnds[0], POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
      const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
      if (got <= 0) {
        break; // the child ended
      }
      output.append(buffer, static_cast<size_t>(got));
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipeEnds[0]);
  result.reportedChunks =
      static_cast<size_t>(std::count(output.begin(), output.end(), 'c'));
  result.closed = output.find("closed") != std::string::npos;
  for (size_t at = output.find("m "); at != std::string::npos;
       at = output.find("m ", at + 1)) {
    unsigned long long n = 0;
    long long added = 0;
    if (std::sscanf(output.c_str() + at, "m %llu %lld", &n, &added) == 2 &&
        n == result.markersAddedAt.size()) {
      result.markersAddedAt.push_back(added);
    }
  }
  if (!result.killed || !WIFSIGNALED(status)) {
    EXPECT_TRUE(result.closed) << "the recorder ended without closing";
  }
  return result;
}

// The chunks of the repaired file as written: chunk k is video frame k/2
// or audio block k/2, in the order the recorder wrote them.
uint32_t ChunkBytes(size_t k) {
  // Even k is video and odd k is audio: k = 7 is audio block 3, of 3840 bytes.
  return k % 2 == 0
             ? static_cast<uint32_t>(interop::VideoFrameBytes(kill::Video()))
             : kill::kAudioBlockBytes;
}

// Checks the repaired file against what the recorder reported; returns the
// number of reported chunks it lacks.
size_t ExpectRecording(const std::string &path, const KilledChild &child,
                       WrittenFile *written) {
  DiskFile disk(path);
  const avi::AviReport check = avi::CheckAviStructure(disk);
  EXPECT_TRUE(check.errors.empty()) << check.ErrorText();
  // The code below indexes streams 0 and 1, so any other number of streams ends the check here.
  if (check.streams.size() != 2) {
    ADD_FAILURE() << "streams: " << check.streams.size();
    return 0;
  }
  const auto &video = check.streams[0].chunks;
  const auto &audio = check.streams[1].chunks;
  // Whole chunks are a prefix of what was written, in order.
  EXPECT_TRUE(video.size() == audio.size() || video.size() == audio.size() + 1);
  // Because the kinds alternate, the number kept is also the index of the first missing chunk.
  // With 10 frames and 9 blocks kept is 19, and chunk 19 is audio block 9.
  const size_t kept = video.size() + audio.size();
  // The expected bytes are generated again from the index alone, so a frame lost in the middle
  // would make those after it differ as well.
  for (size_t n = 0; n < video.size(); ++n) {
    const std::vector<uint8_t> expected =
        kill::VideoFrame(static_cast<uint32_t>(n));
    std::vector<uint8_t> found(video[n].size);
    EXPECT_EQ(video[n].size, expected.size());
    // The 8 bytes skipped are the chunk's FOURCC and size.
    EXPECT_TRUE(disk.Read(video[n].offset + 8, found.data(), found.size()) &&
                found == expected)
        << "video frame " << n;
    // Only the reader test passes written; it gets the size and MD5 of each packet for comparison
    // with what the readers report.
    if (written != nullptr) {
      written->streams[0].packets.push_back(
          {video[n].size, interop::Md5Hex(expected.data(), expected.size())});
      written->streams[0].bytes += video[n].size;
    }
  }
  for (size_t n = 0; n < audio.size(); ++n) {
    const std::vector<uint8_t> expected =
        kill::AudioBlock(static_cast<uint32_t>(n));
    std::vector<uint8_t> found(audio[n].size);
    EXPECT_TRUE(disk.Read(audio[n].offset + 8, found.data(), found.size()) &&
                found == expected)
        << "audio block " << n;
    if (written != nullptr) {
      written->streams[1].packets.push_back(
          {audio[n].size, interop::Md5Hex(expected.data(), expected.size())});
      written->streams[1].bytes += audio[n].size;
      // A block of 3840 bytes holds 960 samples of 4 bytes.
      written->streams[1].samples += audio[n].size / kill::kAudioSampleSize;
    }
  }
  // Video length counts frames and audio length counts samples, so 10 audio blocks must give 9600.
  EXPECT_EQ(check.streams[0].header.length, video.size());
  EXPECT_EQ(check.streams[1].header.length,
            audio.size() * kill::kAudioBlockBytes / kill::kAudioSampleSize);
  // What was reported but is missing was still in the write buffer.
  uint64_t missingBytes = 0;
  // The loop does not run if the file holds more than was reported, as when the kill falls between
  // a Write and its report. Each chunk counts with its 8-byte header.
  for (size_t k = kept; k < child.reportedChunks; ++k) {
    missingBytes += ChunkBytes(k) + 8;
  }
  // A chunk cut off at the end of the file is lost whole, though part of it had left the buffer;
  // the one video chunk on top allows for that.
  EXPECT_LE(missingBytes, kWriteBufferBytes + ChunkBytes(0))
      << "kept " << kept << " of " << child.reportedChunks << " reported";
  return child.reportedChunks > kept ? child.reportedChunks - kept : 0;
}

TEST(KillAndRepair, EveryKilledRecordingIsRepaired) {
  // Seeded afresh on each run, so the kill moments differ; the trace below gives the delay and
  // flags of a failing round.
  std::mt19937 random(std::random_device{}());
  size_t kills = 0, repaired = 0, finished = 0, empty = 0, lostAtMost = 0;
  for (int round = 0; round < 12; ++round) {
    TempDir directory;
    const std::string path = (directory / "killed.avi").string();
    const unsigned afterMs = 5 + random() % 700;
    // Hosts pass AVIF_HASINDEX, often with AVIF_ISINTERLEAVED.
    const bool interleaved = round % 2 == 1;
    // Four rounds go through the combinations: none, interleaved, index, both. Twelve rounds use
    // each three times.
    const uint32_t flags = (interleaved ? AVIF_ISINTERLEAVED : 0) |
                           (round % 4 >= 2 ? AVIF_HASINDEX : 0);
    SCOPED_TRACE("killed after " + std::to_string(afterMs) + " ms" +
                 ", flags " + std::to_string(flags));
    const KilledChild child = RecordAndKill(path, afterMs, flags);
    kills += child.killed ? 1 : 0;
    SandrelRepairReport report{};
    const int32_t status = SandrelRepairFile(path.c_str(), nullptr, &report);
    if (status == SANDREL_REPAIR_ALREADY_FINISHED) {
      // The kill can fall after Close finished the file but before "closed" was written; then all
      // 600 chunks must have been reported.
      EXPECT_TRUE(child.closed || child.reportedChunks == 2 * kFrames);
      ++finished;
    } else if (status != SANDREL_REPAIR_REPAIRED) {
      // Killed before the first Write returned (it puts the header region
      // on disk), or even before the file was created.
      if (std::filesystem::exists(path)) {
        EXPECT_TRUE(status == SANDREL_REPAIR_DAMAGED ||
                    status == SANDREL_REPAIR_NOT_OURS)
            << SandrelRepairStatusText(status);
      } else {
        EXPECT_EQ(status, SANDREL_REPAIR_IO_ERROR);
      }
      EXPECT_EQ(child.reportedChunks, 0u)
          << "a recording that had written a chunk is not repaired";
      lostAtMost = std::max(lostAtMost, child.reportedChunks);
      ++empty;
      // There is no repaired recording to compare, so the content check is left out.
      continue;
    } else {
      ++repaired;
    }
    // Files found already finished are held to the same check as repaired ones.
    lostAtMost = std::max(lostAtMost, ExpectRecording(path, child, nullptr));
  }
  std::printf("kills tried %zu: repaired %zu, finished before the kill %zu, "
              "nothing on disk %zu; reported chunks lost at most %zu\n",
              kills, repaired, finished, empty, lostAtMost);
}

// A host adding ten markers a second, killed at a random moment: the
// repaired file holds every marker added more than a second before the
// kill, in order, and no marker that was never added. One host writes
// some 20 MB a second (the write buffer hands its bytes over many times a
// second), one 1.5 MB a second at 25 fps (the buffer's second bounds it).
TEST(KillAndRepair, MarkersOlderThanASecondSurviveTheKill) {
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    TempDir directory;
    const std::string path = (directory / "killed.avi").string();
    const unsigned afterMs = 1500 + random() % 1500;
    const unsigned pauseUs = round == 0 ? 40000 : 2000;
    SCOPED_TRACE("killed after " + std::to_string(afterMs) + " ms, pause " +
                 std::to_string(pauseUs) + " us");
    const KilledChild child =
        RecordAndKill(path, afterMs, AVIF_HASINDEX, 100000, 10, pauseUs);
    ASSERT_TRUE(child.killed);
    SandrelRepairReport report{};
    ASSERT_EQ(SandrelRepairFile(path.c_str(), nullptr, &report),
              SANDREL_REPAIR_REPAIRED);
    const avi::AviReport check = avi::CheckAviStructure(DiskFile(path));
    EXPECT_TRUE(check.errors.empty()) << check.ErrorText();
    size_t old = 0;
    for (const long long added : child.markersAddedAt) {
      old += added < child.killedAt - 1000 ? 1 : 0;
    }
    EXPECT_GE(old, 5u);
    EXPECT_GE(check.markers.size(), old);
    EXPECT_LE(check.markers.size(), child.markersAddedAt.size() + 1);
    for (size_t n = 0; n < check.markers.size(); ++n) {
      EXPECT_EQ(check.markers[n].time, static_cast<int64_t>(n));
      EXPECT_EQ(check.markers[n].chapter.value_or(""),
                "marker " + std::to_string(n));
    }
    std::printf("markers added %zu, older than a second %zu, kept %zu\n",
                child.markersAddedAt.size(), old, check.markers.size());
  }
}

TEST(KillAndRepair, RepairedRecordingReadsInEveryReader) {
  TempDir directory;
  const std::string path = (directory / "killed.avi").string();
  // The recorder's sleeps alone take 600 ms, so a kill after 300 ms falls before Close.
  const KilledChild child = RecordAndKill(path, 300, AVIF_HASINDEX);
  ASSERT_TRUE(child.killed && !child.closed);
  ASSERT_EQ(SandrelRepairFile(path.c_str(), nullptr, nullptr),
            SANDREL_REPAIR_REPAIRED);
  WrittenFile written;
  written.path = path;
  // The stream settings must match those the recorder uses; ExpectRecording then appends the
  // packets to these two streams.
  written.streams.resize(2);
  written.streams[0].kind = "video";
  written.streams[0].rate = 25;
  written.streams[1].kind = "audio";
  written.streams[1].blockAlign = 4;
  written.streams[1].rate = 48000;
  ExpectRecording(path, child, &written);
  // These copies must follow ExpectRecording, which fills the packet lists.
  written.streams[1].ffmpegPackets = written.streams[1].packets;
  written.streams[0].ffmpegPackets = written.streams[0].packets;
  written.frames = static_cast<uint32_t>(written.streams[0].packets.size());
  ASSERT_GT(written.frames, 0u);
  size_t readers = 0;
  if (!interop::FindOnPath("ffprobe").empty()) {
    interop::ExpectFfprobePackets(written);
    ++readers;
  }
  if (!interop::FindOnPath("gst-launch-1.0").empty() &&
      !interop::FindOnPath("gst-discoverer-1.0").empty()) {
    interop::ExpectGstreamerCounts(written);
    // avidemux says nothing at its warning level.
    const interop::CommandResult demux =
        interop::RunProgram({"env",
                             "GST_DEBUG=avidemux:2",
                             "GST_DEBUG_NO_COLOR=1",
                             "gst-launch-1.0",
                             "-q",
                             "filesrc",
                             "location=" + path,
                             "!",
                             "avidemux",
                             "name=d",
                             "d.video_0",
                             "!",
                             "queue",
                             "!",
                             "fakesink",
                             "d.audio_0",
                             "!",
                             "queue",
                             "!",
                             "fakesink"},
                            60);
    EXPECT_EQ(demux.exitCode, 0) << demux.err;
    // Level 2 makes avidemux log its warnings to standard error, so a complaint fails the test
    // even when the pipeline exits with 0.
    EXPECT_EQ(demux.err.find("WARN"), std::string::npos) << demux.err;
    ++readers;
  }
  if (!interop::FindOnPath("mediainfo").empty()) {
    interop::ExpectMediaInfo(written);
    ++readers;
  }
  if (readers == 0) {
    // The repair and the byte comparison have already run by now; only the readers' part is
    // skipped.
    GTEST_SKIP() << "none of ffprobe, GStreamer, MediaInfo is installed";
  }
}

} // namespace
} // namespace sandrel::test
