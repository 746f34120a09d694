/* Error details: after a call of the library that failed, the calling
 * thread can ask what happened, beyond the result code.
 *
 * Each thread has one record. The library fills it where a failure arises:
 * the file layer when the operating system refuses a call (creating,
 * writing, moving in or closing the file, asking its volume for the largest
 * file) or memory cannot be had, and the writer when it refuses a call
 * itself (a header that does not fit, the segment limit, a call out of
 * order). It holds the latest failure until the next one: a call that
 * succeeds leaves it as it is, so read it right after the call that
 * returned a code other than 0. The result codes themselves are those of
 * the writer; the record only explains them.
 *
 * A C header as well as a C++ one. */
#ifndef SANDREL_ERRORS_H
#define SANDREL_ERRORS_H

#include <stdint.h>

#include "SandrelExport.h"

/* Values of SandrelError.operation: what failed.
 *   NONE            nothing has failed on this thread
 *   CREATE          creating the file
 *   WRITE           writing to the file
 *   SEEK            moving the file position
 *   CLOSE           closing the file
 *   VOLUME_QUERY    asking the volume for the largest file it takes
 *   ALLOCATION      getting memory
 *   HEADER_FULL     the headers do not fit the region reserved for them
 *   SEGMENT_LIMIT   the file has all the segments it may have
 *   CHUNK_TOO_LARGE a chunk fits into no segment
 *   INDEX_FULL      a stream's super index is full
 *   BAD_CALL        a call out of order, or on a closed or failed writer
 *   BAD_ARGUMENT    a null pointer, a stream number out of range, a
 *                   seventeenth stream, a path that cannot be one
 *   FILE_LIMIT      the file would grow past the largest file its volume
 *                   takes
 *   TRUNCATE        cutting off bytes a failed write left past the end,
 *                   or the room reserved past it
 *   RESERVE         reserving room on the volume ahead of the writes
 *   SYNC            syncing the file's data to the device
 *   QUEUE_FULL      a write-behind writer's queue has no room for the chunk,
 *                   and the writer refuses when full */
#define SANDREL_OP_NONE 0
#define SANDREL_OP_CREATE 1
#define SANDREL_OP_WRITE 2
#define SANDREL_OP_SEEK 3
#define SANDREL_OP_CLOSE 4
#define SANDREL_OP_VOLUME_QUERY 5
#define SANDREL_OP_ALLOCATION 6
#define SANDREL_OP_HEADER_FULL 7
#define SANDREL_OP_SEGMENT_LIMIT 8
#define SANDREL_OP_CHUNK_TOO_LARGE 9
#define SANDREL_OP_INDEX_FULL 10
#define SANDREL_OP_BAD_CALL 11
#define SANDREL_OP_BAD_ARGUMENT 12
#define SANDREL_OP_FILE_LIMIT 13
#define SANDREL_OP_TRUNCATE 14
#define SANDREL_OP_RESERVE 15
#define SANDREL_OP_SYNC 16
#define SANDREL_OP_QUEUE_FULL 17

/* The result of a Write refused because the write-behind queue has no room
 * for the chunk (SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL): nothing of the
 * chunk was taken, and the recording goes on. The value is the published
 * AVIERR_BUFFERTOOSMALL. */
#define SANDREL_ERR_QUEUE_FULL ((int32_t)0x80044074u)

typedef struct SandrelError {
  /* SANDREL_OP_*. */
  uint32_t operation;
  /* The operating system's error code: errno on POSIX systems,
   * GetLastError() on Windows; 0 when the library itself refused. */
  int32_t systemError;
  /* The cause in words, UTF-8: the system's text for systemError ("No space
   * left on device") or the library's reason ("the file may have 2
   * segments"). */
  char reason[128];
  /* The whole failure in words, UTF-8, ending with the reason: "cannot
   * create /tmp/none/x.avi: No such file or directory". */
  char message[256];
} SandrelError;

#ifdef __cplusplus
extern "C" {
#endif

/* A copy of the calling thread's record: operation SANDREL_OP_NONE and
 * empty texts when nothing has failed on the thread yet. */
SANDREL_API SandrelError SandrelLastError(void);

/* Empties the calling thread's record. */
SANDREL_API void SandrelClearError(void);

/* The meaning of a result code in words ("AVIERR_FILEOPEN: the file could
 * not be created or prepared"); a text for unknown codes too. The text is
 * static and never released. */
SANDREL_API const char *SandrelErrorText(int32_t code);

#ifdef __cplusplus
}
#endif

#endif
