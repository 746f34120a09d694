/* What a writer has done so far, for a host's progress display and its
 * warning before the segment limit: Sandrel::Status and SandrelWriterStatus
 * (sandrel_c.h) fill this record. A C header as well as a C++ one.
 *
 *   SandrelStatus status = {.structSize = sizeof status};  (C++: status{})
 *   SandrelWriterStatus(writer, &status); */
#ifndef SANDREL_STATUS_H
#define SANDREL_STATUS_H

#include <stdint.h>

/* Values of SandrelStatus.state. */
#define SANDREL_STATE_NOT_OPEN 0 /* constructed; Open not called or failed */
#define SANDREL_STATE_OPEN 1     /* Open succeeded; Close not yet called */
#define SANDREL_STATE_FINISHED 2 /* Close called, or a failure ended the file */

/* Values of SandrelStatus.limit: what bounds the file first. */
#define SANDREL_LIMIT_NONE 0     /* not open */
#define SANDREL_LIMIT_SEGMENTS 1 /* the segments allowed (the volume and
                                    MainAVIHeader.dwTotalFrames), each of at
                                    most segmentLimit bytes */
#define SANDREL_LIMIT_FILE_SIZE 2   /* the volume's largest file, or the
                                       process's file size limit (ulimit -f)
                                       when that is smaller */
#define SANDREL_LIMIT_VOLUME_ROOM 3 /* the room reserved on the volume, which
                                       refused more: the volume is full */

typedef struct SandrelStatus {
  /* sizeof(SandrelStatus) as the caller's header knows it, set by the
   * caller before each call (in C++ the record's initialiser sets it): the
   * library fills no more than that many bytes, and refuses a size below
   * SANDREL_STATUS_FIRST_SIZE. The record grows at its end. */
#ifdef __cplusplus
  uint32_t structSize = sizeof(SandrelStatus);
#else
  uint32_t structSize;
#endif
  /* SANDREL_STATE_*. The other fields are 0 unless the writer is open. */
  uint32_t state;
  /* Streams declared so far. */
  uint32_t streams;
  /* The file's length so far: the position the next chunk goes to (it
   * counts the pad byte behind a chunk of odd size). 0 before the first
   * Write, which reserves the header region. */
  uint64_t bytesWritten;
  /* The RIFF segment being written: 0 for the first ("AVI "), n for the
   * n-th "AVIX" segment. */
  uint32_t segment;
  /* Segments the file may have, the first included: 1 when the volume
   * takes no file of 2 GB, else the number Open derived from the volume's
   * largest file and MainAVIHeader.dwTotalFrames, and no more than the
   * largest file (or the process's file size limit) has room for. When
   * segment + 1 equals it, the file is in its last segment and Write fails
   * once that is full. */
  uint32_t segmentsAllowed;
  /* Bytes one segment may take. */
  uint32_t segmentLimit;
  /* Bytes the current segment can still take, after the room the writer
   * keeps for its own index entries and lists, and no more than bytesLeft;
   * the segment ends when the next chunk needs more. Before the first
   * Write: segmentLimit (or bytesLeft, when smaller). */
  uint32_t segmentBytesLeft;
  /* Data chunks written per stream (stream n at chunks[n]), of every chunk
   * code; a zero-length audio chunk, which writes nothing, is not counted.
   * Chunks of segments already closed are counted from their standard
   * index chunks, those of the current segment from its legacy index. A
   * file that may have one segment only writes that segment's entries out
   * as 'idx1' when a Write is refused at the segment limit, and counts them
   * from there. */
  uint32_t chunks[16];
  /* Each stream's length as Write counts it (stream n at lengths[n]), in
   * the stream's own units: a video stream's frames (chunks without
   * AVIIF_NO_TIME), an audio stream's blocks of nBlockAlign bytes (PCM:
   * one sample of every channel; MP3 and other audio of block size 1: its
   * bytes). These are the counts Close wants for streams 0 and 1:
   * Close(lengths[0], lengths[1]). A length is a 32-bit count, like the
   * file's own: 2^32 blocks of 48 kHz audio last 24.8 hours. */
  uint32_t lengths[16];
  /* Writing behind (SandrelOptions.writeBehindBytes): the bytes the queue
   * holds now, waiting for the file (their records included), the most it
   * has held, and how long ago, in microseconds, the oldest operation still
   * queued was queued (0 when the queue is empty). All 0 for a writer that
   * writes synchronously. */
  uint64_t bytesQueued;
  uint64_t peakBytesQueued;
  uint64_t oldestQueuedMicroseconds;
  /* Bytes the file can still take before the first limit that applies,
   * the one `limit` names; a chunk of n bytes takes n + 32 of them (some
   * 16 KB more once in 1983 chunks of a stream, and a new segment some
   * 16 KB a stream). A host that must not meet a refusal starts a new file
   * while this is larger than its next chunks. Before the first Write:
   * what the empty file could take. */
  uint64_t bytesLeft;
  /* Of bytesWritten, the bytes the library has handed to the operating
   * system; the rest it still holds (in the write buffer of 1 MiB, or the
   * write-behind queue). */
  uint64_t bytesSubmitted;
  /* SANDREL_LIMIT_*: the limit bytesLeft counts to. */
  uint32_t limit;
  uint32_t reserved; /* 0 */
  /* Markers: those the writer holds for the file, those AddMarker refused
   * because the header region had no room left for them, and the room
   * left, in bytes, for markers still to come (a marker takes 40 bytes, 16
   * more with a duration, and 8 bytes per text beside the text with its
   * NUL, rounded up to even). Before the first Write: the room it will set
   * aside for markers added after it (SandrelOptions.markerRoomBytes). A
   * host that keeps adding markers starts a new file before this runs out. */
  uint32_t markersKept;
  uint32_t markersRefused;
  uint64_t markerRoomLeft;
} SandrelStatus;

/* The size of the first version of the record that carries structSize:
 * every field up to markerRoomLeft. */
#define SANDREL_STATUS_FIRST_SIZE 232u

#endif
