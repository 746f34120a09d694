// The arguments the writer fuzzer passes, decoded from its input: the
// values a careful host passes, the edges of every range, and anything at
// all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FuzzInput.h"
#include "Sandrel.h"

namespace sandrel::fuzz {

/// The largest file the volume reports: below 2 GiB (down to nothing),
/// around 2 GiB, FAT's 4 GiB - 1, 2^40, NTFS, no limit (2^63 - 1), any.
uint64_t VolumeSize(FuzzInput &in);
/// The frames a main header announces, up to 2^32 - 1.
uint32_t TotalFrames(FuzzInput &in);
/// A chunk's size: empty, small, around the write buffer's straight-write
/// size, 64 to 256 MiB, up to 4 GiB - 1.
uint32_t ChunkSize(FuzzInput &in);
/// A two-character code: the usual ones, one written as "xx", any.
uint16_t TwoCC(FuzzInput &in);
/// Index flags: key frame, no time, list, any.
uint32_t ChunkFlags(FuzzInput &in);
/// A marker text: none, empty, printable, any bytes, 7000 or 100000 bytes.
std::optional<std::string> MarkerText(FuzzInput &in);
/// A stream header of the kind (0 video, 1 audio, 2 text, 3 any type)
/// with any rates, lengths and frame.
AVIStreamHeader StreamHeader(FuzzInput &in, unsigned kind);

} // namespace sandrel::fuzz
