// Reads the header region of an unfinished file: 'hdrl' with 'avih' and one
// 'strl' per stream, 'odml', 'mrks' and the filler up to the first 'movi'.
#pragma once

#include <cstdint>

#include "FileModel.h"
#include "../platform/File.h"

namespace sandrel::repair {

enum class HeaderResult { Read, Damaged, IoError };

/// Parses the region behind the 12-byte RIFF header at offset 0. Every
/// size must agree with its neighbours and the filler must end exactly at
/// a 'movi' list header, or the region counts as damaged. A whole head
/// copy in the filler (written before the head is rewritten in place) is
/// taken instead of the head on disk, which it matches unless the rewrite
/// was cut short; when the head on disk does not parse, it is looked for
/// in front of the first 'movi' list, where the region ends.
HeaderResult ReadHeaderRegion(platform::File &file, uint64_t fileSize,
                              ProvisionalHeader &region);

/// Whether a whole head copy ends at reserve, where the region's 'movi'
/// list begins: ReadHeaderRegion takes it over a head on disk that a
/// rewrite in place left torn.
HeaderResult WholeCopyEndsAt(platform::File &file, uint64_t fileSize,
                             uint64_t reserve, bool &whole);

} // namespace sandrel::repair
