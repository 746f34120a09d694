// Sandrel: writes AVI files, OpenDML files of many gigabytes included.
//
// The host creates one Sandrel object per output file and calls, in order:
//   Open; AddStream once per stream (at most 16); Write once per chunk;
//   AddMarker at any time before Close; Close once; then destroys it.
// A writer writes one file and is not reused.
//
// Threads: a writer starts none and takes no lock, unless SetOptions asks
// for write-behind: then it makes its file calls on one thread of its own
// (SandrelOptions.h). Calls on one writer must not overlap; different
// writers may be used from different threads.
// Every failing call leaves its details (what failed, the system's error,
// a message) in the calling thread's record: SandrelLastError
// (SandrelErrors.h). SandrelStreams.h fills the records for the usual
// streams; sandrel_c.h offers the writer to C.
//
// Beside the writer, six RIFF chunk routines (mmmCreateChunk and its
// siblings) write chunks to any file handle of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "SandrelAviRecords.h"
#include "SandrelErrors.h"
#include "SandrelExport.h"
#include "SandrelOptions.h"
#include "SandrelStatus.h"

/// A RIFF chunk as the chunk routines know it. The first three fields lie
/// exactly as a chunk header lies on disk, so headers are written straight
/// from the record; headerOffset follows without a gap.
#pragma pack(push, 4)
struct mmmck {
  uint32_t ckid;         ///< chunk identifier (FOURCC)
  uint32_t cksize;       ///< size as counted in the file's size field
  uint32_t fccType;      ///< form or list type; 0 for a plain chunk
  uint64_t headerOffset; ///< file position of the chunk's first header byte
};
#pragma pack(pop)

static_assert(sizeof(mmmck) == 20, "mmmck has no gap between its fields");
static_assert(offsetof(mmmck, ckid) == 0 && offsetof(mmmck, cksize) == 4 &&
                  offsetof(mmmck, fccType) == 8 &&
                  offsetof(mmmck, headerOffset) == 12,
              "mmmck fields lie in the order of a chunk header");

/// Opens a chunk at the current file position and writes its header.
/// flags: MMIO_CREATERIFF ("RIFF" form, 12-byte header), MMIO_CREATELIST
/// ("LIST", 12 bytes), or neither (plain chunk: 8 bytes, fccType set to 0,
/// the caller's ckid stands). The caller sets fccType (form or list) or
/// ckid (plain chunk) first. Returns 0, MMIOERR_CANNOTWRITE or
/// MMIOERR_CANNOTSEEK.
SANDREL_API int32_t mmmCreateChunk(SandrelHandle file, mmmck *chunk,
                                   int32_t flags);

/// Appends count bytes at the current position and adds them to
/// chunk->cksize. Returns 0 or MMIOERR_CANNOTWRITE (cksize unchanged).
SANDREL_API int32_t mmmWrite(SandrelHandle file, mmmck *chunk, const void *data,
                             uint32_t count);

/// Grows the chunk by count bytes without writing them: moves the position
/// to the chunk's end plus count. Returns 0 or MMIOERR_CANNOTSEEK.
SANDREL_API int32_t mmmSkip(SandrelHandle file, mmmck *chunk, uint32_t count);

/// Closes a chunk: with recompute non-zero its size becomes the current
/// position less the header's end; the header is rewritten and the position
/// moved past the contents and the pad byte of an odd size (not written).
/// Returns 0, MMIOERR_CANNOTWRITE or MMIOERR_CANNOTSEEK.
SANDREL_API int32_t mmmAscend(SandrelHandle file, mmmck *chunk,
                              int32_t recompute);

/// Writes a whole chunk (header, data, pad byte for an odd count) at the
/// current position. A given record receives the chunk's header offset, id
/// and size (the pad byte counted); chunk may be null. Returns 0,
/// MMIOERR_CANNOTWRITE or MMIOERR_CANNOTSEEK.
SANDREL_API int32_t mmmWriteChunk(SandrelHandle file, uint32_t ckid,
                                  const void *data, uint32_t count,
                                  mmmck *chunk);

/// Writes a block the caller formatted completely itself. Returns 0 or
/// MMIOERR_CANNOTWRITE.
SANDREL_API int32_t mmmWriteToFile(SandrelHandle file, const void *data,
                                   uint32_t count);

#if !defined(_WIN32)
/// Creates (or truncates) a file for reading and writing, positioned at 0,
/// and returns its handle for the chunk routines; INVALID_HANDLE_VALUE on
/// failure. The path is zero-terminated UTF-16.
SANDREL_API SandrelHandle SandrelCreateFile(const SandrelPathChar *path);

/// Closes a handle from SandrelCreateFile. Returns non-zero on success.
SANDREL_API int32_t SandrelCloseFile(SandrelHandle file);
#endif

/// One entry of a stream's super index: where a standard index chunk lies,
/// its size with header, and the stream time it covers.
struct SandrelSuperIndexEntry {
  uint64_t qwOffset;
  uint32_t dwSize;
  uint32_t dwDuration;
};

/// One slot of the writer's stream table.
struct StreamRecord {
  uint32_t formatSize;                ///< length of format in bytes
  uint8_t *format;                    ///< owned copy of the format block
  AVIStreamHeader header;             ///< the stream header, kept up to date
  uint32_t chunkId;                   ///< id of the stream's first data chunk
  uint32_t superIndexCount;           ///< entries of superIndex in use
  SandrelSuperIndexEntry *superIndex; ///< owned, superIndexCapacity entries
  int32_t chunksUntilReserve;         ///< chunks until the next index allowance
  uint32_t maxChunkSize;              ///< the stream's largest data chunk
};

struct MarkerRecord;

namespace sandrel::writer {
struct Internals;
} // namespace sandrel::writer

/// The writer's markers, in the order added; owns the records.
struct SandrelMarkerList {
  MarkerRecord **items;
  size_t count;
  size_t capacity;
};

/// Writes one AVI file. The host allocates the object, so its layout is
/// part of the interface; it has no virtual operations. Only the public
/// members are exported from the shared library, each marked SANDREL_API.
class Sandrel {
public:
  /// A writer with no file; every count and limit 0.
  SANDREL_API Sandrel();
  /// Releases whatever the writer still holds (file handle, buffers,
  /// markers) when Close was not called; after Close nothing remains.
  SANDREL_API ~Sandrel();

  Sandrel(const Sandrel &) = delete;
  Sandrel &operator=(const Sandrel &) = delete;

  /// Sets how the writer hands its bytes to the system (SandrelOptions.h):
  /// the options are copied; before Open only, once or more (the last call
  /// holds). Returns 0, AVIERR_BADPARAM (null options, a structSize smaller
  /// than the first version of the record, a flag this library does not
  /// know, a reserved field or a field of a later version that is not 0, or
  /// a call after Open) or AVIERR_MEMORY. A writer whose options were
  /// never set writes synchronously and never syncs.
  SANDREL_API int32_t SetOptions(const SandrelOptions *options);

  /// Creates (or truncates) the file at path and derives the segment limits
  /// from the largest file its volume accepts. header is copied; its
  /// dwStreams is ignored. header->dwTotalFrames, the frames the host
  /// expects, decides how many OpenDML segments of up to 2 GiB the file may
  /// have: min(2 x (largest file / 2 GiB) + 2, dwTotalFrames) + 2, so 0
  /// stops the file at 4.29 GB; a recording of unknown length passes a
  /// generous estimate (Close writes the true count). Returns 0 or
  /// AVIERR_FILEOPEN.
  SANDREL_API int32_t Open(const SandrelPathChar *path,
                           const MainAVIHeader *header);

  /// Open with a zero-terminated UTF-8 path, on every platform ("capture.avi",
  /// std::string::c_str()). Returns AVIERR_FILEOPEN, creating nothing, for
  /// bytes that are not UTF-8.
  SANDREL_API int32_t Open(const char *path, const MainAVIHeader *header);
  /// Open with a std::filesystem::path (or anything that becomes one: a
  /// std::string, L"..." or u"..." on any platform), passed in its native
  /// form: UTF-16 on Windows, its bytes, taken as UTF-8, elsewhere.
  int32_t Open(const std::filesystem::path &path, const MainAVIHeader *header) {
    return Open(path.c_str(), header);
  }
  /// Keeps Open(nullptr, header) unambiguous beside the path forms; it
  /// fails as any Open without a path does.
  int32_t Open(std::nullptr_t, const MainAVIHeader *header) {
    return Open(static_cast<const SandrelPathChar *>(nullptr), header);
  }

  /// Declares the next stream (at most 16) with copies of its header and
  /// format block (BITMAPINFOHEADER for "vids", WAVEFORMATEX for "auds").
  /// The copy's dwLength is counted by the writer; for "auds" dwSampleSize
  /// and dwScale become nBlockAlign and dwRate nAvgBytesPerSec; for other
  /// kinds dwSampleSize becomes 0, and a dwRate or dwScale of 0 gives 15/1.
  /// Uncompressed video (BI_RGB) with a positive biHeight has bottom-up
  /// rows, each padded to a multiple of four bytes.
  /// streamNumber (may be null) receives its number. After the first Write
  /// the stream's list must fit the header region reserved then, beside
  /// everything already held and with every super index counted full;
  /// otherwise the stream is refused. Such a stream reaches the header
  /// lists on disk with the next Write, before its chunk. Returns 0,
  /// AVIERR_BADPARAM (table full, null header, no file open, or no room
  /// left in the header region, a format that lacks a field its stream
  /// needs, or a formatLength longer than any header region can hold, which
  /// is refused before a byte of the block is read) or AVIERR_MEMORY (the
  /// format copy cannot be made).
  SANDREL_API int32_t AddStream(int32_t *streamNumber,
                                const AVIStreamHeader *streamHeader,
                                const void *formatData, int32_t formatLength);

  /// Writes one data chunk of a stream, straight from data. twoCC is the
  /// chunk type ("dc", "wb", ...; first character in the low byte); flags
  /// are the AVIIF_* flags of its index entry. The first Write, each one
  /// that starts a new segment and the first one after a stream or marker
  /// was added also write the header lists as they stand into the reserved
  /// header region, before the chunk; the first RIFF keeps the form
  /// type "JUNQ" until Close. A frame ("db", "dc") of uncompressed video
  /// (BI_RGB, BI_BITFIELDS, raw YUV) must be exactly as large as its
  /// bitmap, and a "wb" chunk of PCM (and float, A-law, mu-law, ADPCM) a
  /// whole number of nBlockAlign blocks; other sizes are refused with
  /// AVIERR_BADPARAM, nothing of them written. A 0-byte chunk (a dropped
  /// frame) is always taken. Returns 0, AVIERR_BADPARAM, AVIERR_FILEWRITE,
  /// AVIERR_FILEREAD or AVIERR_MEMORY. A chunk that fails is not in the
  /// file; when the file cannot be taken back to where it began, every
  /// later Write and Close returns AVIERR_FILEWRITE.
  SANDREL_API int32_t Write(int32_t stream, const void *data, uint32_t size,
                            uint16_t twoCC, uint32_t flags);

  /// Adds a timed text marker. time and duration (0: none) are in the
  /// host's own unit and stored unchanged. The texts (each may be null) are
  /// in the calling thread's code page (on POSIX the locale's code set, with
  /// the plain "C" locale read as UTF-8) and are stored as UTF-8; a text
  /// that cannot be converted is left out. After the first Write a marker that
  /// the header region reserved then can no longer hold is not kept. Writes
  /// nothing itself: the next Write puts the marker into the header lists
  /// on disk, before its chunk.
  SANDREL_API void AddMarker(int64_t time, int64_t duration,
                             const char *chapter, const char *comment,
                             const char *href, const char *target);

  /// Finishes the file: closes the last segment, writes the headers and
  /// markers, and last of all the first RIFF's size and form type "AVI ",
  /// so that a file which says "AVI " is complete; then closes the file and
  /// releases every buffer. With stream 0 video, frameCount becomes its
  /// length and the main header's frame count, and sampleCount the length
  /// of stream 1, whatever its kind, in its units (PCM: blocks of
  /// nBlockAlign bytes); with stream 0 audio, sampleCount is its length.
  /// Readers show the duration from these counts, so wrong ones make the
  /// file look longer or shorter than its chunks (which all stay indexed).
  /// With both 0 the file is only closed and stays unfinished. A recording
  /// in which no chunk was written is finished, whatever the counts, as a
  /// file of its streams without frames (readers open it; an empty file
  /// they do not). Returns 0 or an AVIERR code.
  SANDREL_API int32_t Close(uint32_t frameCount, uint32_t sampleCount);

  /// Reports what the writer has done so far (see SandrelStatus.h): bytes
  /// written, chunks per stream, the segment being written and the
  /// segments allowed. Never touches the file's contents; any time, also
  /// before Open and after Close (state tells which). Fills no more than
  /// status->structSize bytes. Returns 0, AVIERR_BADPARAM (status is null,
  /// or its structSize below SANDREL_STATUS_FIRST_SIZE: nothing is
  /// written) or AVIERR_FILEREAD (the file's
  /// position could not be read; the other fields are filled).
  SANDREL_API int32_t Status(SandrelStatus *status) const;

private:
  // The library's own operations on the fields (writer/Internals.h).
  friend struct sandrel::writer::Internals;
  friend struct SandrelInspector; // the tests read the state

  SandrelHandle hFile;
  uint32_t segmentIndex;
  uint32_t maxSegments;
  uint32_t segmentLimit;
  // Occupies padding: the volume's largest file in 4 KiB blocks, rounded
  // down; 0 when segmentLimit alone bounds the file (a single segment).
  uint32_t largestFileBlocks;
  uint64_t firstRiffEnd;
  uint64_t segmentBase;
  uint32_t segmentBudget;
  uint8_t segmentClosed;
  uint8_t lifecycle; // occupies padding: constructed, open, finished, failed
  // Occupies padding: where failed writes may have left bytes that the file
  // does not show. One bit once a failed write was undone (they may lie in
  // pad bytes and past the end), one while a write into the header region
  // failed and no rewrite has cleared its filler since.
  uint8_t staleBytes;
  uint32_t headerReserve;
  uint32_t superIndexCapacity;
  AVIINDEXENTRY *index;
  uint32_t indexCount;
  uint32_t indexCapacity;
  uint32_t recIndexSlot;
  mmmck riffChunk;
  mmmck moviChunk;
  mmmck recChunk;
  MainAVIHeader mainHeader;
  StreamRecord streams[16];
  StreamRecord *streamsEnd;
  SandrelMarkerList markers;
};
