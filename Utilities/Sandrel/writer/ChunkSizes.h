// The sizes a stream's chunks must have where its format fixes them: an
// uncompressed frame is exactly as large as its bitmap, and an audio chunk
// is a whole number of the format's blocks. Readers fail on other sizes
// (FFmpeg refuses a short frame; a part of a block shifts every later
// sample), so Write refuses such chunks.
#pragma once

#include <cstdint>

#include "Sandrel.h"

namespace sandrel::writer {

/// The bytes of one frame of an uncompressed video format (BI_RGB and
/// BI_BITFIELDS rows padded to four bytes; the common raw YUV layouts),
/// or 0 when the format does not fix its frame size.
uint32_t FixedFrameBytes(const uint8_t *format, uint32_t formatSize);

/// Whether an audio format's chunks must hold whole blocks: the formats
/// whose block is the unit their samples are coded in (PCM, IEEE float,
/// A-law, mu-law, MS and IMA ADPCM, and WAVE_FORMAT_EXTENSIBLE of PCM or
/// float). A compressed format's nBlockAlign says less (writers put an
/// MP3 or AC-3 frame's samples there), so its chunks are taken as they come.
bool HoldsWholeBlocks(const uint8_t *format, uint32_t formatSize);

/// 0 when a chunk of size bytes and code twoCC suits the stream, else
/// AVIERR_BADPARAM with the sizes in the error record. frameBytes is the
/// stream's fixed frame size (0: any), which its frames ("db", "dc") have;
/// blockAlign its audio block (0 or 1: any), of which its "wb" chunks hold
/// whole ones. A 0-byte chunk, a dropped frame, always suits; so does a
/// chunk of another kind, such as a palette change ("pc").
int32_t CheckChunkSize(int32_t stream, uint32_t size, uint16_t twoCC,
                       uint32_t frameBytes, uint32_t blockAlign);

} // namespace sandrel::writer
