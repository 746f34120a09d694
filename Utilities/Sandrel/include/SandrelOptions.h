/* Per-writer options: how a writer hands its bytes to the system. Set them
 * with Sandrel::SetOptions or SandrelWriterSetOptions (sandrel_c.h) before
 * Open; a writer without options writes synchronously and never syncs.
 * A C header as well as a C++ one.
 *
 * The record grows at its end: structSize tells the library which version
 * the caller knows, and fields beyond it keep their defaults.
 *
 *   SandrelOptions options = {sizeof options};
 *   options.syncMilliseconds = 500;
 *   writer.SetOptions(&options); */
#ifndef SANDREL_OPTIONS_H
#define SANDREL_OPTIONS_H

#include <stdint.h>

typedef struct SandrelOptions {
  uint32_t structSize;       /* sizeof(SandrelOptions) as the caller knows it */
  uint32_t flags;            /* SANDREL_OPTION_* bits, 0 by default */
  uint64_t writeBehindBytes; /* 0: synchronous writes (the default); else the most memory a write-behind queue may hold */
  uint32_t syncMilliseconds; /* 0: never sync (the default); else data is synced at most this long after it was written */
  uint32_t reserved;         /* 0 */
  /* Room in the header region, set aside at the first Write, for markers
   * added after it, in bytes: 0 for the default (one marker a second over
   * the length MainAVIHeader.dwTotalFrames announces, or an hour's worth
   * when it announces none: 0 or 0xFFFFFFFF; at most 4 MiB), SANDREL_ROOM_NONE
   * for none beyond what the region has spare anyway. A marker takes 40
   * bytes, 16 more with a duration, and 8 bytes per text beside the text
   * with its NUL, rounded up to even. */
  uint32_t markerRoomBytes;
  /* Streams that may still be added after the first Write, each with room
   * for its headers and a super index like the other streams': 0 for the
   * default (2), SANDREL_ROOM_NONE for none (such a stream then takes what
   * spare room the region has). */
  uint32_t lateStreams;
  /* With write-behind: the longest, in milliseconds, a chunk whose Write
   * returned waits in the queue (and the write buffer behind it) before it
   * is handed to the operating system. When the disk falls further behind,
   * Write waits, or with SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL refuses the
   * chunk (SANDREL_ERR_QUEUE_FULL). 0 for the default (1000). */
  uint32_t writeBehindMilliseconds;
  uint32_t reserved2; /* 0 */
} SandrelOptions;

/* For markerRoomBytes and lateStreams: no room set aside. */
#define SANDREL_ROOM_NONE 0xFFFFFFFFu

#define SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL 0x1u /* write-behind: a full queue refuses the chunk instead of waiting */

/* The size of the first version of the record: every field up to
 * "reserved". A smaller structSize is refused; a larger one (a caller that
 * knows a later version) is taken when the bytes this version does not
 * know are all 0. */
#define SANDREL_OPTIONS_FIRST_SIZE 24u

#endif
