// The layouts that hosts and files depend on: the chunk record, the
// published AVI records and the order of the writer's fields.
#include <gtest/gtest.h>

#include <cstddef>

#include "Sandrel.h"
#include "support/SandrelInspector.h"

TEST(RecordLayout, ChunkRecordHasNoGaps) {
  EXPECT_EQ(offsetof(mmmck, ckid), 0u);
  EXPECT_EQ(offsetof(mmmck, cksize), 4u);
  EXPECT_EQ(offsetof(mmmck, fccType), 8u);
  EXPECT_EQ(offsetof(mmmck, headerOffset), 12u);
  EXPECT_EQ(sizeof(mmmck), 20u);
}

TEST(RecordLayout, PublishedRecordsKeepTheirOffsets) {
  EXPECT_EQ(sizeof(MainAVIHeader), 56u);
  EXPECT_EQ(offsetof(MainAVIHeader, dwFlags), 12u);
  EXPECT_EQ(offsetof(MainAVIHeader, dwTotalFrames), 16u);
  EXPECT_EQ(offsetof(MainAVIHeader, dwStreams), 24u);
  EXPECT_EQ(offsetof(MainAVIHeader, dwSuggestedBufferSize), 28u);
  EXPECT_EQ(offsetof(MainAVIHeader, dwWidth), 32u);
  EXPECT_EQ(offsetof(MainAVIHeader, dwHeight), 36u);

  EXPECT_EQ(sizeof(AVIStreamHeader), 64u);
  EXPECT_EQ(offsetof(AVIStreamHeader, dwScale), 20u);
  EXPECT_EQ(offsetof(AVIStreamHeader, dwRate), 24u);
  EXPECT_EQ(offsetof(AVIStreamHeader, dwLength), 32u);
  EXPECT_EQ(offsetof(AVIStreamHeader, dwSuggestedBufferSize), 36u);
  EXPECT_EQ(offsetof(AVIStreamHeader, dwSampleSize), 44u);
  EXPECT_EQ(offsetof(AVIStreamHeader, rcFrame), 48u);

  EXPECT_EQ(sizeof(AVIINDEXENTRY), 16u);
  EXPECT_EQ(offsetof(AVIINDEXENTRY, dwChunkOffset), 8u);

  EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biWidth), 4u);
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biHeight), 8u);

  EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
  EXPECT_EQ(offsetof(WAVEFORMATEX, nAvgBytesPerSec), 8u);
  EXPECT_EQ(offsetof(WAVEFORMATEX, nBlockAlign), 12u);
}

TEST(RecordLayout, ResultCodesHaveTheirPublishedValues) {
  EXPECT_EQ(static_cast<uint32_t>(AVIERR_MEMORY), 0x80044067u);
  EXPECT_EQ(static_cast<uint32_t>(AVIERR_BADPARAM), 0x8004406Au);
  EXPECT_EQ(static_cast<uint32_t>(AVIERR_FILEREAD), 0x8004406Du);
  EXPECT_EQ(static_cast<uint32_t>(AVIERR_FILEWRITE), 0x8004406Eu);
  EXPECT_EQ(static_cast<uint32_t>(AVIERR_FILEOPEN), 0x8004406Fu);
  EXPECT_EQ(MMIOERR_CANNOTWRITE, 262);
  EXPECT_EQ(MMIOERR_CANNOTSEEK, 263);
}

// The host allocates the writer, so the order of its fields is part of the
// library's binary interface and must not change.
TEST(RecordLayout, WriterFieldsLieInDeclaredOrder) {
  const std::vector<size_t> offsets = SandrelInspector::FieldOffsets();
  for (size_t i = 1; i < offsets.size(); ++i) {
    EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;
  }
  // The lifecycle byte sits in the padding after segmentClosed, so every
  // other field keeps its offset.
  EXPECT_EQ(SandrelInspector::LifecycleOffset(), offsets[7] + 1);
  EXPECT_LT(SandrelInspector::LifecycleOffset(), offsets[8]);
  EXPECT_EQ(offsets[8], offsets[6] + 8); // headerReserve after the padding
  EXPECT_EQ(SandrelInspector::StaleBytesOffset(),
            SandrelInspector::LifecycleOffset() + 1);
  // The volume's limit sits in the padding between segmentLimit and the
  // 8-aligned firstRiffEnd.
  if (sizeof(void *) == 8) {
    EXPECT_EQ(SandrelInspector::LargestFileBlocksOffset(), offsets[3] + 4);
    EXPECT_EQ(offsets[4], offsets[3] + 8);
    EXPECT_EQ(offsets[4] % 8, 0u);
  }
}
