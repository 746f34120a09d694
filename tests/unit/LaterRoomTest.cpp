// Room for what comes after the first Write: markers added while
// recording, by the thousand, and streams added late to a long recording.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "SandrelErrors.h"
#include "SandrelStatus.h"
#include "support/WriterFixture.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test {
namespace {

constexpr uint16_t kDc = 0x6364; // "dc"
constexpr uint16_t kWb = 0x6277; // "wb"

class LaterRoom : public WriterFixture {
protected:
  SandrelStatus Status() {
    SandrelStatus status{};
    EXPECT_EQ(writer->Status(&status), 0);
    return status;
  }
  static std::string Text(int n) {
    char text[48];
    std::snprintf(text, sizeof text, "event %d", n);
    return text;
  }
  std::vector<uint8_t> frame = std::vector<uint8_t>(64, 0x5A);
};

// A host that announces no length adds a marker every 30 frames of 36,000:
// the room an hour's worth of markers takes holds all 1,200, in order.
TEST_F(LaterRoom, ThousandsOfMarkersWithoutAnAnnouncedLength) {
  memory.largestFile = 1ull << 40;
  OpenWriter(MainHeader(0));
  AddVideo();
  int added = 0;
  for (int i = 0; i < 36000; ++i) {
    if (i % 30 == 0) {
      writer->AddMarker(i * 33, 0, Text(added).c_str(), nullptr, nullptr,
                        nullptr);
      ++added;
    }
    ASSERT_EQ(writer->Write(0, frame.data(), 64, kDc, AVIIF_KEYFRAME), 0);
  }
  const SandrelStatus status = Status();
  EXPECT_EQ(status.markersKept, 1200u);
  EXPECT_EQ(status.markersRefused, 0u);
  EXPECT_GT(status.markerRoomLeft, 0u);
  ASSERT_EQ(writer->Close(36000, 0), 0);
  const avi::AviReport report = avi::CheckAviStructure(*File());
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_EQ(report.markers.size(), 1200u);
  for (int i = 0; i < 1200; ++i) {
    EXPECT_EQ(report.markers[i].time, i * 30 * 33);
    EXPECT_EQ(report.markers[i].chapter.value_or(""), Text(i));
  }
}

// The room asked for is what the markers get: they are kept while the room
// left holds them, the first that does not fit is refused with the reason,
// and Status counts both; Close writes every marker kept.
TEST_F(LaterRoom, MarkersAreRefusedOnlyOnceTheRoomAskedForIsUsedUp) {
  struct Case {
    const char *name;
    uint32_t markerRoomBytes;
    uint32_t totalFrames;
    uint64_t largestFile = 0x7FFFFFFF;
  };
  const Case cases[] = {
      {"the default of an hour, no length announced", 0, 0},
      {"the default of a second a second, ten minutes at 25 fps", 0, 15000},
      {"more than the default", 1u << 20, 15000},
      {"none beyond the spare room", SANDREL_ROOM_NONE, 15000},
      // The late streams' super indexes outgrow the classic reserve: the
      // spare room is kept for markers all the same.
      {"ten seconds on a large volume", 0, 250, 1ull << 44},
      {"none on a large volume", SANDREL_ROOM_NONE, 250, 1ull << 44},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writer = std::make_unique<Sandrel>();
    memory.largestFile = c.largestFile;
    SandrelOptions options{};
    options.structSize = sizeof options;
    options.markerRoomBytes = c.markerRoomBytes;
    ASSERT_EQ(writer->SetOptions(&options), 0);
    OpenWriter(MainHeader(c.totalFrames));
    AddVideo();
    ASSERT_EQ(writer->Write(0, frame.data(), 64, kDc, AVIIF_KEYFRAME), 0);
    const uint64_t room = Status().markerRoomLeft;
    if (c.markerRoomBytes == 0 && c.totalFrames != 250) {
      EXPECT_GE(room, c.totalFrames == 0 ? 3600u * 112 : 600u * 112);
    } else if (c.markerRoomBytes != SANDREL_ROOM_NONE) {
      EXPECT_GE(room, c.markerRoomBytes);
    }
    if (c.markerRoomBytes == SANDREL_ROOM_NONE || c.totalFrames == 250) {
      EXPECT_GE(room, 6000u);
      EXPECT_LT(room, 7000u);
    }
    // Markers of 40 + 8 + 12 bytes ("event NNNNN" and its NUL).
    uint32_t kept = 0;
    for (int n = 10000;; ++n) {
      const uint64_t left = Status().markerRoomLeft;
      writer->AddMarker(n, 0, Text(n).c_str(), nullptr, nullptr, nullptr);
      const SandrelStatus status = Status();
      if (status.markersKept == kept) {
        EXPECT_LT(left, 60u) << "refused with room left";
        EXPECT_EQ(status.markersRefused, 1u);
        const SandrelError error = SandrelLastError();
        EXPECT_EQ(error.operation, SANDREL_OP_HEADER_FULL);
        break;
      }
      ++kept;
      EXPECT_EQ(status.markerRoomLeft, left - 60);
      if (kept % 100 == 0) {
        ASSERT_EQ(writer->Write(0, frame.data(), 64, kDc, 0), 0);
      }
    }
    EXPECT_GE(uint64_t{kept} * 60, room - 60);
    const uint64_t reserve = Inspect().headerReserve();
    ASSERT_EQ(writer->Close(1 + kept / 100, 0), 0);
    const avi::AviReport report = avi::CheckAviStructure(*File());
    ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
    EXPECT_EQ(report.markers.size(), kept);
    if (c.markerRoomBytes != SANDREL_ROOM_NONE) {
      // With the room full, the lists and a copy of them still fit the
      // region: every rewrite could put its copy there first.
      EXPECT_LE(2 * (report.fillerOffset + 8) + 24, reserve);
    }
  }
}

// A host announcing an hour at 60 fps on a large volume adds an audio and a
// data stream after its first Write (the region holds each with a super
// index as large as the first stream's), and both streams' chunks are in the
// finished file.
TEST_F(LaterRoom, StreamsAddedWhileRecordingALongAnnouncedLength) {
  memory.largestFile = 1ull << 44;
  MainAVIHeader main = MainHeader(216000);
  main.dwMicroSecPerFrame = 16667;
  OpenWriter(main);
  AVIStreamHeader video = VideoHeader(60, 1);
  const BITMAPINFOHEADER bitmap = Bitmap(64, 48);
  ASSERT_EQ(writer->AddStream(nullptr, &video, &bitmap, sizeof bitmap), 0);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(writer->Write(0, frame.data(), 64, kDc, AVIIF_KEYFRAME), 0);
  }
  EXPECT_EQ(AddAudio(Pcm(48000, 2, 16)), 1);
  AVIStreamHeader data = VideoHeader();
  data.fccType = Fcc("txts");
  const uint8_t format[8] = {};
  int32_t number = -1;
  ASSERT_EQ(writer->AddStream(&number, &data, format, sizeof format), 0);
  EXPECT_EQ(number, 2);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(writer->Write(0, frame.data(), 64, kDc, AVIIF_KEYFRAME), 0);
    ASSERT_EQ(writer->Write(1, frame.data(), 64, kWb, 0), 0);
    ASSERT_EQ(writer->Write(2, frame.data(), 8, TwoCC("tx"), 0), 0);
  }
  ASSERT_EQ(writer->Close(60, 30 * 16), 0);
  const avi::AviReport report = avi::CheckAviStructure(*File());
  ASSERT_TRUE(report.errors.empty()) << report.ErrorText();
  ASSERT_EQ(report.streams.size(), 3u);
  EXPECT_EQ(report.streams[1].chunks.size(), 30u);
  EXPECT_EQ(report.streams[2].chunks.size(), 30u);
}

} // namespace
} // namespace sandrel::test
