/* The C interface from a C program: a file written through the opaque
 * writer, its status on the way, and the error details of failed calls.
 *
 *   sandrel_c_interface_test DIRECTORY
 *
 * Writes DIRECTORY/c.avi; exits with 0 when every check holds and prints
 * each one that does not. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sandrel_c.h"
#include "sandrel_streams.h"

static int failures = 0;

/* A marker text in UTF-8, as a POSIX host in the "C" locale gives it; a
 * Windows host gives texts in its code page, so there it is plain ASCII. */
#if defined(_WIN32)
static const char kChapter[] = "Overview";
#else
static const char kChapter[] = "\xC3\x9C"
                               "berblick";
#endif

#define CHECK(condition)                                                       \
  do {                                                                         \
    if (!(condition)) {                                                        \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,         \
              #condition);                                                     \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* True when the file at path starts as an AVI file and holds needle. */
static int FileHolds(const char *path, const char *needle) {
  static unsigned char bytes[1 << 16];
  size_t length = 0, i = 0;
  const size_t needleLength = strlen(needle);
  FILE *file = fopen(path, "rb");
  if (file == NULL) {
    return 0;
  }
  length = fread(bytes, 1, sizeof bytes, file);
  fclose(file);
  if (length < 12 || memcmp(bytes, "RIFF", 4) != 0 ||
      memcmp(bytes + 8, "AVI ", 4) != 0) {
    return 0;
  }
  for (i = 0; i + needleLength <= length; ++i) {
    if (memcmp(bytes + i, needle, needleLength) == 0) {
      return 1;
    }
  }
  return 0;
}

int main(int argc, char **argv) {
  char path[4096];
  char missing[4096];
  const SandrelFrameRate rate = {25, 1};
  const MainAVIHeader main = SandrelMakeMainHeader(3, rate, 0);
  /* Bottom-up rows of 12 bytes, and 48 kHz stereo 16-bit sound. */
  const SandrelVideoStream videoStream =
      SandrelMakeVideoStream(SANDREL_BI_RGB, 4, 2, 24, rate);
  const SandrelAudioStream audioStream =
      SandrelMakePcmAudioStream(48000, 2, 16);
  SandrelStatus status = {.structSize = sizeof status};
  SandrelOptions options;
  SandrelError error;
  SandrelWriter *writer = NULL;
  int32_t video = -1, audio = -1;
  unsigned char frame[4 * 2 * 3] = {0};
  int16_t samples[2 * 1920] = {0};
  int n = 0;

  if (argc != 2) {
    fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  snprintf(path, sizeof path, "%s/c.avi", argv[1]);
  snprintf(missing, sizeof missing, "%s/missing/c.avi", argv[1]);

  /* The helpers fill the records a host would otherwise fill by hand. */
  CHECK(main.dwMicroSecPerFrame == 40000 && main.dwTotalFrames == 3);
  CHECK(videoStream.header.fccType == SandrelFourCC("vids"));
  CHECK(videoStream.header.fccHandler == SandrelFourCC("DIB "));
  CHECK(videoStream.format.biSizeImage == sizeof frame);
  CHECK(audioStream.format.nBlockAlign == 4 &&
        audioStream.format.nAvgBytesPerSec == 192000);

  /* Failures explain themselves. */
  CHECK(SandrelWriterOpen(NULL, path, &main) == AVIERR_BADPARAM);
  error = SandrelLastError();
  CHECK(error.operation == SANDREL_OP_BAD_ARGUMENT);
  writer = SandrelWriterCreate();
  CHECK(writer != NULL);
  if (writer == NULL) {
    return 1;
  }
  CHECK(SandrelWriterStatus(writer, &status) == 0);
  CHECK(status.state == SANDREL_STATE_NOT_OPEN);
  CHECK(SandrelWriterOpen(writer, missing, &main) == AVIERR_FILEOPEN);
  error = SandrelLastError();
  CHECK(error.operation == SANDREL_OP_CREATE);
  CHECK(error.systemError != 0);
  CHECK(strncmp(error.message, "cannot create ", 14) == 0);
  CHECK(strstr(error.message, "missing") != NULL);
  CHECK(strncmp(SandrelErrorText(AVIERR_FILEOPEN), "AVIERR_FILEOPEN", 15) == 0);
  SandrelWriterDestroy(writer);

  /* A file of three frames, their sound and a marker, synced on the way. */
  writer = SandrelWriterCreate();
  memset(&options, 0, sizeof options);
  options.structSize = sizeof options;
  options.syncMilliseconds = 100;
  CHECK(SandrelWriterSetOptions(writer, NULL) == AVIERR_BADPARAM);
  CHECK(SandrelWriterSetOptions(writer, &options) == 0);
  CHECK(SandrelWriterOpen(writer, path, &main) == 0);
  CHECK(SandrelWriterSetOptions(writer, &options) == AVIERR_BADPARAM);
  error = SandrelLastError();
  CHECK(error.operation == SANDREL_OP_BAD_CALL);
  CHECK(SandrelWriterAddStream(writer, &video, &videoStream.header,
                               &videoStream.format,
                               sizeof videoStream.format) == 0);
  CHECK(SandrelWriterAddStream(writer, &audio, &audioStream.header,
                               &audioStream.format,
                               sizeof audioStream.format) == 0);
  CHECK(video == 0 && audio == 1);
  CHECK(SandrelWriterAddMarker(writer, 0, 0, kChapter, NULL, NULL, NULL) == 0);
  for (n = 0; n < 3; ++n) {
    memset(frame, 40 * n, sizeof frame);
    CHECK(SandrelWriterWrite(writer, video, frame, sizeof frame,
                             SANDREL_UNCOMPRESSED_VIDEO_CHUNK,
                             SANDREL_KEY_FRAME) == 0);
    CHECK(SandrelWriterWrite(writer, audio, samples, sizeof samples,
                             SANDREL_AUDIO_CHUNK, SANDREL_KEY_FRAME) == 0);
  }
  CHECK(SandrelWriterStatus(writer, &status) == 0);
  CHECK(status.state == SANDREL_STATE_OPEN);
  CHECK(status.streams == 2);
  CHECK(status.chunks[0] == 3 && status.chunks[1] == 3);
  CHECK(status.bytesWritten > 3 * (sizeof frame + sizeof samples));
  CHECK(status.segment == 0 && status.segmentsAllowed >= 1);
  CHECK(status.lengths[0] == 3 && status.lengths[1] == 3 * 1920);
  CHECK(SandrelWriterWrite(writer, 2, frame, sizeof frame,
                           SANDREL_UNCOMPRESSED_VIDEO_CHUNK,
                           0) == AVIERR_BADPARAM);
  /* Chunks their format rules out: part of a frame, part of a block. */
  CHECK(SandrelWriterWrite(writer, video, frame, 7,
                           SANDREL_UNCOMPRESSED_VIDEO_CHUNK,
                           0) == AVIERR_BADPARAM);
  CHECK(strstr(SandrelLastError().message,
               "of 24 bytes a frame (its BITMAPINFOHEADER), and the chunk has "
               "7") != NULL);
  CHECK(SandrelWriterWrite(writer, audio, samples, 3, SANDREL_AUDIO_CHUNK,
                           0) == AVIERR_BADPARAM);
  CHECK(strstr(SandrelLastError().message,
               "whole blocks of 4 bytes (its nBlockAlign), and the chunk has "
               "3") != NULL);
  CHECK(SandrelWriterStatus(writer, NULL) == AVIERR_BADPARAM);
  error = SandrelLastError();
  CHECK(error.operation == SANDREL_OP_BAD_ARGUMENT);
  /* Closed with the lengths the writer counted. */
  CHECK(SandrelWriterClose(writer, status.lengths[0], status.lengths[1]) == 0);
  CHECK(SandrelWriterStatus(writer, &status) == 0);
  CHECK(status.state == SANDREL_STATE_FINISHED);
  /* Calls after Close are refused with a code and their details. */
  CHECK(SandrelWriterAddMarker(writer, 5, 0, "late", NULL, NULL, NULL) ==
        AVIERR_BADPARAM);
  error = SandrelLastError();
  CHECK(error.operation == SANDREL_OP_BAD_CALL);
  CHECK(strcmp(error.message, "cannot keep the marker: the writer is closed") ==
        0);
  SandrelClearError();
  CHECK(SandrelWriterClose(writer, 3, 3 * 1920) == AVIERR_BADPARAM);
  CHECK(SandrelLastError().operation == SANDREL_OP_BAD_CALL);
  CHECK(SandrelWriterWrite(writer, video, frame, sizeof frame,
                           SANDREL_UNCOMPRESSED_VIDEO_CHUNK,
                           0) == AVIERR_BADPARAM);
  SandrelWriterDestroy(writer);
  SandrelWriterDestroy(NULL);

  /* The marker's text reached the file unchanged. */
  CHECK(FileHolds(path, kChapter));

  if (failures == 0) {
    printf("the C interface wrote %s\n", path);
  }
  return failures == 0 ? 0 : 1;
}
