// The chunk ids (FOURCCs) of an AVI file and the sizes of the chunk and
// list headers that carry them.
#pragma once

#include <cstdint>

#include "FourCC.h"

namespace sandrel::format {

/// "ckid, cksize" in front of every chunk's data.
inline constexpr uint32_t kChunkHeaderBytes = 8;
/// "LIST" (or "RIFF"), size, type.
inline constexpr uint32_t kListHeaderBytes = 12;

// Containers and their types.
inline constexpr uint32_t kRiff = FourCC("RIFF");
inline constexpr uint32_t kList = FourCC("LIST");
inline constexpr uint32_t kAviForm = FourCC("AVI ");
inline constexpr uint32_t kAvixForm = FourCC("AVIX");
/// The first RIFF's form type until the file is finished, and the id of the
/// header region's filler chunks.
inline constexpr uint32_t kUnfinished = FourCC("JUNQ");
inline constexpr uint32_t kJunk = FourCC("JUNK");

// The header region.
inline constexpr uint32_t kHdrl = FourCC("hdrl");
inline constexpr uint32_t kAvih = FourCC("avih");
inline constexpr uint32_t kStrl = FourCC("strl");
inline constexpr uint32_t kStrh = FourCC("strh");
inline constexpr uint32_t kStrf = FourCC("strf");
inline constexpr uint32_t kIndx = FourCC("indx");
inline constexpr uint32_t kOdml = FourCC("odml");
inline constexpr uint32_t kDmlh = FourCC("dmlh");
inline constexpr uint32_t kMrks = FourCC("mrks");
/// The trailer of the copy of the header region's head that the writer keeps
/// in the filler while it rewrites the head.
inline constexpr uint32_t kHeadCopy = FourCC("hcpy");

// The data.
inline constexpr uint32_t kMovi = FourCC("movi");
inline constexpr uint32_t kRec = FourCC("rec ");
inline constexpr uint32_t kIdx1 = FourCC("idx1");

// Stream types in 'strh' fccType.
inline constexpr uint32_t kVideoStream = FourCC("vids");
inline constexpr uint32_t kAudioStream = FourCC("auds");

} // namespace sandrel::format
