// The index flags of the chunks that no index on disk covers (those of the
// segment that was being written), told from each chunk's data by its
// stream's format, as a host passes its encoder's key flags to Write:
// - H.264, HEVC, MPEG-4 visual and MPEG-1/2 video: a key frame when the
//   frame's first picture is coded on its own (VideoBitstream.h);
// - audio, uncompressed and intra-only video: every chunk;
// - any stream: an empty chunk (a dropped frame, or the padding some hosts
//   write) is no key frame;
// - a stream of a codec not recognised, or a chunk that does not parse,
//   keeps the rule that holds without the data: a key frame.
// Only the first bytes of a chunk are read (kFirstProbe, then up to
// kLongestProbe when those do not decide).
#pragma once

#include <cstdint>
#include <vector>

#include "FileModel.h"
#include "../platform/File.h"
#include "StreamCodec.h"

namespace sandrel::repair {

inline constexpr uint32_t kFirstProbe = 4096;
inline constexpr uint32_t kLongestProbe = 65536;

/// Fills the flagsFromData of each segment's chunks that its knownFlags
/// lack.
/// False when a read fails.
bool ClassifyUnindexedChunks(platform::File &file,
                             const ProvisionalHeader &header,
                             std::vector<Segment> &segments);

} // namespace sandrel::repair
