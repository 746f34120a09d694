/* The Sandrel writer for C and for other languages through their foreign
 * function interfaces (Python's ctypes, ...): an opaque writer and plain
 * functions, with the same calling order, records and result codes as the
 * class Sandrel (Sandrel.h), whose comments say more on each call.
 *
 *   SandrelWriter *w = SandrelWriterCreate();
 *   SandrelWriterOpen(w, "out.avi", &mainHeader);
 *   SandrelWriterAddStream(w, &video, &videoHeader, &bitmap, sizeof bitmap);
 *   SandrelWriterWrite(w, video, frame, frameBytes, twoCC, AVIIF_KEYFRAME);
 *   SandrelWriterClose(w, frames, sampleBlocks);
 *   SandrelWriterDestroy(w);
 *
 * Every function returns 0 or the writer's result code (AVIERR_*), and
 * AVIERR_BADPARAM for a null writer. Nothing throws. After a code other
 * than 0, SandrelLastError (SandrelErrors.h) tells the calling thread what
 * failed. One writer must not be used from two threads at once; different
 * writers are independent. */
#ifndef SANDREL_C_H
#define SANDREL_C_H

#include <stdint.h>

#include "SandrelAviRecords.h"
#include "SandrelErrors.h"
#include "SandrelExport.h"
#include "SandrelOptions.h"
#include "SandrelStatus.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A writer for one file. */
typedef struct SandrelWriter SandrelWriter;

/* A new writer with no file; NULL when memory is short. */
SANDREL_API SandrelWriter *SandrelWriterCreate(void);

/* Releases the writer. A writer that was opened and not closed leaves its
 * file unfinished (not readable as AVI) and closes it. NULL is accepted. */
SANDREL_API void SandrelWriterDestroy(SandrelWriter *writer);

/* Sets how the writer hands its bytes to the system (SandrelOptions.h),
 * before SandrelWriterOpen only. Returns 0, AVIERR_BADPARAM (null options,
 * a structSize smaller than the first version, an unknown flag, a reserved
 * field that is not 0, or a call after Open) or AVIERR_MEMORY. */
SANDREL_API int32_t SandrelWriterSetOptions(SandrelWriter *writer,
                                            const SandrelOptions *options);

/* Creates (or truncates) the file at path, zero-terminated UTF-8 (on
 * Windows too: it is converted to UTF-16), with the host's main header.
 * Returns 0 or AVIERR_FILEOPEN (also for bytes that are not UTF-8). */
SANDREL_API int32_t SandrelWriterOpen(SandrelWriter *writer, const char *path,
                                      const MainAVIHeader *header);

/* Declares the next stream; streamNumber (may be NULL) receives its number.
 * Returns 0, AVIERR_BADPARAM or AVIERR_MEMORY. */
SANDREL_API int32_t SandrelWriterAddStream(SandrelWriter *writer,
                                           int32_t *streamNumber,
                                           const AVIStreamHeader *header,
                                           const void *format,
                                           int32_t formatLength);

/* Writes one data chunk of a stream; twoCC is the chunk code ("dc" as
 * 'd' | 'c' << 8), flags its AVIIF_* flags. */
SANDREL_API int32_t SandrelWriterWrite(SandrelWriter *writer, int32_t stream,
                                       const void *data, uint32_t size,
                                       uint16_t twoCC, uint32_t flags);

/* Adds a timed text marker; the texts (each may be NULL) are in the calling
 * thread's code page (see the README). Returns 0, or, when no marker was
 * added, AVIERR_BADPARAM (a null writer, a closed writer, or, after the first
 * Write, no room left for it in the header region reserved then; the error
 * record says which) or AVIERR_MEMORY. */
SANDREL_API int32_t SandrelWriterAddMarker(
    SandrelWriter *writer, int64_t time, int64_t duration, const char *chapter,
    const char *comment, const char *href, const char *target);

/* Finishes the file: frameCount video frames, sampleCount the length of
 * stream 1 (see the README for what the counts do). The file is closed and
 * everything released whatever the result. AVIERR_MEMORY when the markers
 * could not be written for lack of memory. */
SANDREL_API int32_t SandrelWriterClose(SandrelWriter *writer,
                                       uint32_t frameCount,
                                       uint32_t sampleCount);

/* Fills status with what the writer has done so far (SandrelStatus.h).
 * Returns 0, AVIERR_BADPARAM or AVIERR_FILEREAD. */
SANDREL_API int32_t SandrelWriterStatus(const SandrelWriter *writer,
                                        SandrelStatus *status);

#ifdef __cplusplus
}
#endif

#endif
