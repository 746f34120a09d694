// The published AVI records and constants that the Sandrel interface uses.
//
// On Windows they come from the platform's own headers, so a host that
// includes <windows.h> and <vfw.h> as well compiles unchanged. Elsewhere
// this header declares them itself, in their published layouts. It is a C
// header as well as a C++ one (sandrel_c.h includes it).
#pragma once

#ifdef __cplusplus
#include <cstdint>
#define SANDREL_I32(value) static_cast<int32_t>(value)
#else
#include <stdint.h>
#define SANDREL_I32(value) ((int32_t)(value))
#endif

#if defined(_WIN32)

#include <windows.h>

#include <mmsystem.h>
#include <vfw.h>

/// A zero-terminated UTF-16 path of the host.
typedef wchar_t SandrelPathChar;
/// A file handle of the platform (the Windows HANDLE).
typedef HANDLE SandrelHandle;

// Published values that not every Windows SDK declares in these headers.
#ifndef AVIIF_NO_TIME
#define AVIIF_NO_TIME 0x00000100
#endif
#ifndef MMIOERR_CANNOTWRITE
#define MMIOERR_CANNOTWRITE 262
#endif
#ifndef MMIOERR_CANNOTSEEK
#define MMIOERR_CANNOTSEEK 263
#endif

#else

/// A zero-terminated UTF-16 path of the host.
#ifdef __cplusplus
typedef char16_t SandrelPathChar;
#else
typedef uint_least16_t SandrelPathChar;
#endif

/// A file handle of the library's file layer (an opaque file object);
/// INVALID_HANDLE_VALUE is none.
typedef struct SandrelFile *SandrelHandle;

#ifndef INVALID_HANDLE_VALUE
#ifdef __cplusplus
#define INVALID_HANDLE_VALUE (static_cast<SandrelHandle>(nullptr))
#else
#define INVALID_HANDLE_VALUE ((SandrelHandle)0)
#endif
#endif

/// 'avih': the main AVI header (56 bytes).
typedef struct MainAVIHeader {
  uint32_t dwMicroSecPerFrame;
  uint32_t dwMaxBytesPerSec;
  uint32_t dwPaddingGranularity;
  uint32_t dwFlags;
  uint32_t dwTotalFrames;
  uint32_t dwInitialFrames;
  uint32_t dwStreams;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwReserved[4];
} MainAVIHeader;

/// The frame rectangle of a stream header, four 32-bit values in memory.
typedef struct SandrelRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} SandrelRect;

/// 'strh': the in-memory stream header (64 bytes).
typedef struct AVIStreamHeader {
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint16_t wPriority;
  uint16_t wLanguage;
  uint32_t dwInitialFrames;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwStart;
  uint32_t dwLength;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwQuality;
  uint32_t dwSampleSize;
  SandrelRect rcFrame;
} AVIStreamHeader;

/// One entry of the legacy 'idx1' index (16 bytes).
typedef struct AVIINDEXENTRY {
  uint32_t ckid;
  uint32_t dwFlags;
  uint32_t dwChunkOffset;
  uint32_t dwChunkLength;
} AVIINDEXENTRY;

/// The format block of a video stream (40 bytes).
typedef struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} BITMAPINFOHEADER;

#pragma pack(push, 1)
/// The format block of an audio stream (18 bytes, packed).
typedef struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
} WAVEFORMATEX;
#pragma pack(pop)

// Result codes of the writer.
#define AVIERR_OK 0
#define AVIERR_MEMORY SANDREL_I32(0x80044067u)
#define AVIERR_BADPARAM SANDREL_I32(0x8004406Au)
#define AVIERR_FILEREAD SANDREL_I32(0x8004406Du)
#define AVIERR_FILEWRITE SANDREL_I32(0x8004406Eu)
#define AVIERR_FILEOPEN SANDREL_I32(0x8004406Fu)

// Results of the chunk routines.
#define MMIOERR_CANNOTWRITE 262
#define MMIOERR_CANNOTSEEK 263

// Flags of mmmCreateChunk.
#define MMIO_CREATERIFF 0x0020
#define MMIO_CREATELIST 0x0040

// Main header flags.
#define AVIF_HASINDEX 0x00000010
#define AVIF_ISINTERLEAVED 0x00000100

// Index entry flags.
#define AVIIF_LIST 0x00000001
#define AVIIF_KEYFRAME 0x00000010
#define AVIIF_NO_TIME 0x00000100

#endif

#ifdef __cplusplus
#define SANDREL_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define SANDREL_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif
SANDREL_STATIC_ASSERT(sizeof(MainAVIHeader) == 56, "MainAVIHeader is 56 bytes");
SANDREL_STATIC_ASSERT(sizeof(AVIStreamHeader) == 64,
                      "AVIStreamHeader is 64 bytes");
SANDREL_STATIC_ASSERT(sizeof(AVIINDEXENTRY) == 16, "AVIINDEXENTRY is 16 bytes");
SANDREL_STATIC_ASSERT(sizeof(BITMAPINFOHEADER) == 40,
                      "BITMAPINFOHEADER is 40 bytes");
SANDREL_STATIC_ASSERT(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
