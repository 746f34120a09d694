/* Sandrel repair: finishes a recording whose writer never reached Close.
 *
 * While a Sandrel writer records, its file holds a provisional copy of the
 * header lists and its first RIFF keeps the form type "JUNQ"; Close writes
 * "AVI " last. When the host dies (a crash, a kill, a power cut, a full
 * disk), the file is left unfinished. SandrelRepairFile reads such a file,
 * keeps every whole data chunk in order, drops the torn tail and writes
 * what Close would have written had the host stopped after the last whole
 * chunk: the last segment's indexes, the list and RIFF sizes, the final
 * header lists and, last of all, the form type "AVI ".
 *
 * What is not on disk is worked out: the chunks of the segment that was
 * being written when the host stopped have no index yet, so their key flags
 * (AVIIF_KEYFRAME) are told from their data by the stream's codec: H.264
 * access units with an IDR picture or a recovery point, HEVC access units
 * with an IRAP picture, intra-coded MPEG-4 VOPs and MPEG-1/2 I pictures
 * are key frames, as is every chunk of audio and of uncompressed or
 * intra-only video; an empty chunk never is; a codec the repair does not
 * know keeps the rule that every chunk is a key frame. Each counts in its
 * stream's length. The chunks of segments that were closed keep the flags
 * their indexes hold. The frame count given to the finished header is the
 * number of data chunks of stream 0, the audio length that of the audio
 * stream as the writer counts it. The markers are those the provisional
 * header holds.
 *
 * A host calls it at start-up for each recording it finds unfinished; the
 * `sandrel repair` command does the same for a person. The function has C
 * linkage and neither throws nor logs. */
#ifndef SANDREL_REPAIR_H
#define SANDREL_REPAIR_H

#include <stdint.h>

#include "SandrelExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of SandrelRepairFile, also stored in SandrelRepairReport.status. */
/** The file was unfinished and is now a finished AVI file. */
#define SANDREL_REPAIR_REPAIRED 0
/** The file is already finished (its first RIFF says "AVI ") and whole:
 *  left alone; with an output path it is copied there as it is. */
#define SANDREL_REPAIR_ALREADY_FINISHED 1
/** Not a file of this library's writer, or not an AVI file: left alone. */
#define SANDREL_REPAIR_NOT_OURS 2
/** Unfinished, but its header region does not hold a whole provisional
 *  header (or the file contradicts it): nothing can be rebuilt, nothing is
 *  changed. */
#define SANDREL_REPAIR_DAMAGED 3
/** The volume lacks room for the indexes: bytesNeeded says how many more
 *  bytes the file needs; nothing is changed. */
#define SANDREL_REPAIR_NO_ROOM 4
/** Reading or writing failed. A failure before the repair's first write
 *  changes nothing; a failed write is undone where the volume allows. */
#define SANDREL_REPAIR_IO_ERROR 5
/** A null or empty path. */
#define SANDREL_REPAIR_BAD_ARGUMENT 6
/** A finished file (its first RIFF says "AVI ") that is shorter than its
 *  RIFF sizes say: cut short after Close, e.g. by an incomplete copy. The
 *  data behind the cut is gone; nothing is changed. */
#define SANDREL_REPAIR_TRUNCATED 7

#define SANDREL_REPAIR_MAX_STREAMS 16
/** Damaged spans a report names one by one; damagedSpanCount counts all. */
#define SANDREL_REPAIR_MAX_SPANS 8

/** A damaged span inside the data that the repair kept as a "JUNK" chunk,
 *  so that every chunk behind it keeps its offset: a chunk header that
 *  cannot be right, up to the next chunk that several whole chunks in a
 *  row, the end of the file or the writer's own marks confirm. */
typedef struct SandrelRepairSpan {
  uint64_t offset;       /**< where the span begins in the file */
  uint64_t bytes;        /**< its length */
  uint32_t chunksBehind; /**< data chunks kept behind it */
  uint32_t reserved;     /**< 0 */
} SandrelRepairSpan;

/** What the repair found and did. */
typedef struct SandrelRepairReport {
  int32_t status;    /**< one of the SANDREL_REPAIR_ values */
  uint32_t streams;  /**< streams the header declares */
  uint32_t segments; /**< RIFF segments of the finished file */
  uint32_t
      chunksKept[SANDREL_REPAIR_MAX_STREAMS]; /**< data chunks per stream */
  uint64_t bytesDropped; /**< bytes behind the last whole chunk, removed */
  uint64_t bytesNeeded;  /**< with SANDREL_REPAIR_NO_ROOM: how many more
                              bytes the volume must free */
  uint64_t fileSize;     /**< size of the finished file */
  uint32_t damagedSpanCount; /**< damaged spans kept as "JUNK" */
  uint32_t reserved;         /**< 0 */
  uint64_t damagedBytes;     /**< their bytes added up */
  /** The first SANDREL_REPAIR_MAX_SPANS of them, in file order. */
  SandrelRepairSpan damagedSpans[SANDREL_REPAIR_MAX_SPANS];
} SandrelRepairReport;

/** Called now and then while the file is read: bytes read so far of total. */
typedef void (*SandrelRepairProgress)(uint64_t done, uint64_t total,
                                      void *context);

/** Repairs the unfinished recording at pathUtf8 (UTF-8). With
 *  outputPathUtf8 null the file is repaired in place: the bytes behind the
 *  last whole chunk and the header region are written, the torn tail is cut
 *  off; before the last whole chunk only pad bytes that are not zero and the
 *  indexes and sizes of closed segments that differ from what closing them
 *  wrote are put right. Otherwise the file is copied to outputPathUtf8 (created or
 *  replaced) and the copy is repaired; the original stays as it is. An
 *  output path that names the input itself (the same path, a hard or
 *  symbolic link to it) means a repair in place. An output that cannot be
 *  finished (no room, a failed write) is removed again; it is created only
 *  once the input has been read and found repairable. A finished input is
 *  copied to the output path as it is.
 *  report may be null. Returns the status. */
SANDREL_API int32_t SandrelRepairFile(const char *pathUtf8,
                                      const char *outputPathUtf8,
                                      SandrelRepairReport *report);

/** SandrelRepairFile with a progress callback (may be null). */
SANDREL_API int32_t SandrelRepairFileWithProgress(
    const char *pathUtf8, const char *outputPathUtf8,
    SandrelRepairReport *report, SandrelRepairProgress progress, void *context);

/** A short English description of a status value, never null. */
SANDREL_API const char *SandrelRepairStatusText(int32_t status);

#ifdef __cplusplus
}
#endif

#endif
