/*
 * Turns a ByteSource into an AviReport and supplies small pieces the checker builds on. ReadAvi
 * hands the file and the options to a Checker, whose Run does the reading and checking;
 * CheckAviStructure takes the same path with default options. The FOURCC helpers serve the
 * checker's walk, which prints ids with one and finds a data chunk's stream with the other.
 */
#include "avi/AviStructure.h"

#include "avi/AviChecker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace sandrel::avi {

using detail::Checker;
using detail::HexDigit;

std::string FourccText(uint32_t fourcc) {
  std::string text;
  for (int k = 0; k < 4; ++k) {
    // The first character lies in the low byte, as Fourcc() packs it, so k = 0 yields the first
    // character.
    const auto c = static_cast<uint8_t>(fourcc >> (8 * k));
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

// The first character is the high digit: "1Awb" gives 1 * 16 + 10 = 26, while "idx1" gives -1
// because 'i' is no digit. The result is not held against the declared streams; a caller must do
// that before indexing with it.
int StreamNumberOf(uint32_t chunkId) {
  const int high = HexDigit(static_cast<uint8_t>(chunkId));
  const int low = HexDigit(static_cast<uint8_t>(chunkId >> 8));
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The test is on the chunk count, not the bytes: a stream whose walked chunks are all empty totals
// 0 and does not fall back to its index.
uint64_t StreamInfo::TotalBytes() const {
  return walkedChunks > 0 ? walkedBytes : indexedBytes;
}

// The codes must match the strings passed to Error and Warning letter for letter. The header's
// extern declaration gives this const array external linkage.
const ProblemCode kProblemCodes[] = {
    {"empty-file", "the file is empty"},
    {"short-file", "the file is too short for a RIFF header"},
    {"not-riff", "the file does not start with \"RIFF\""},
    {"riff-form", "a RIFF has the wrong form ('AVI ' first, then 'AVIX')"},
    {"riff-size", "a RIFF's size does not lead to the next RIFF or the end "
                  "of the file"},
    {"unfinished", "an unfinished recording: its writer never finished it; "
                   "`sandrel repair` finishes it"},
    {"truncated", "a finished file cut short: chunks its headers announce "
                  "are missing"},
    {"trailing-bytes", "bytes behind the last RIFF that are none"},
    {"unknown-size", "warning: a size left unfilled (0xffffffff) by a writer "
                     "that streamed to a pipe"},
    {"chunk-header", "no chunk header where one must lie"},
    {"chunk-size", "a chunk or list runs past the list that holds it"},
    {"pad-byte", "the pad byte behind an odd-sized chunk is missing or not "
                 "zero (warning: it lies behind the list that holds the "
                 "chunk, as readers take it)"},
    {"header-list", "LIST 'hdrl' or the header region is malformed"},
    {"avih", "'avih' is malformed"},
    {"stream-count", "'avih' dwStreams differs from the 'strl' lists"},
    {"strl", "a stream's 'strl', 'strh' or 'strf' is malformed"},
    {"indx", "a super index ('indx') is malformed or names no index chunk"},
    {"odml", "LIST 'odml' or 'dmlh' is malformed or missing"},
    {"markers", "LIST 'mrks' is malformed"},
    {"marker-text", "a marker text lacks its NUL, holds one, or is not UTF-8"},
    {"filler", "the \"JUNQ\" filler holds non-zero bytes"},
    {"movi", "a 'movi' list is missing or holds what it must not"},
    {"data-size", "a data chunk's size does not suit its stream's format: "
                  "an uncompressed frame of another size than its bitmap, "
                  "or audio that is no whole number of blocks"},
    {"unknown-stream", "a data chunk names a stream the headers do not "
                       "declare"},
    {"idx1", "'idx1' is missing or malformed (warning: present but "
             "AVIF_HASINDEX clear)"},
    {"idx1-entry", "an 'idx1' entry names no chunk, or the wrong one"},
    {"std-index", "a standard index chunk's header is malformed"},
    {"std-index-entry", "a standard index entry names no chunk of its "
                        "stream, or gives the wrong size"},
    {"index-order", "index entries out of file order"},
    {"key-frame", "'idx1' and the standard index disagree on a key frame"},
    {"not-indexed", "data chunks that no index names"},
    {"length", "warning: a stream's dwLength disagrees with its chunks"},
    {"total-frames", "warning: 'dmlh' dwTotalFrames disagrees with the "
                     "video frames"},
    {"too-many", "a limit of the reader reached; the rest is not read"},
    {"read-error", "the file could not be read"},
};
// The division needs the array's bound, which is known here but left open in the header's
// declaration.
const size_t kProblemCodeCount = sizeof kProblemCodes / sizeof kProblemCodes[0];

std::string AviReport::ErrorText() const {
  std::ostringstream text;
  for (const std::string &e : errors)
    text << e << '\n';
  return text.str();
}

AviReport ReadAvi(const ByteSource &file, const ReadOptions &options) {
  return Checker(file, options).Run();
}

// The default options keep a ChunkInfo of each data chunk; a caller that needs bounded memory
// calls ReadAvi with keepChunks off.
AviReport CheckAviStructure(const ByteSource &file) {
  return ReadAvi(file, ReadOptions{});
}

} // namespace sandrel::avi
