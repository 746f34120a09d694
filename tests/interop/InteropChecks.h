// Checks of one written file against the structure checker and each
// reader, shared by the regular, the big-file and the demo tests.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Readers.h"
#include "SampleFiles.h"
#include "support/avi/AviStructure.h"

namespace sandrel::test::interop {

/// FFmpeg, GStreamer and VLC take the two characters of a chunk id's
/// stream number as decimal digits, while AVI writes them as hexadecimal:
/// they deliver no packets for streams 10 to 15 ("0A".."0F"). The packet
/// checks of those readers cover streams below this number and say so.
constexpr size_t kDecimalStreamReaders = 10;

/// Skips the running test when VLC cannot be run here.
#define SKIP_WITHOUT_VLC()                                                     \
  do {                                                                         \
    const std::string whyNot = ::sandrel::test::interop::VlcUnavailable();     \
    if (!whyNot.empty()) {                                                     \
      GTEST_SKIP() << whyNot;                                                  \
    }                                                                          \
  } while (false)

/// Skips the running test when the program is not on PATH.
#define SKIP_WITHOUT(program)                                                  \
  do {                                                                         \
    if (::sandrel::test::interop::FindOnPath(program).empty()) {               \
      GTEST_SKIP() << program << " is not installed (not on PATH); "           \
                   << "this reader's checks did not run";                      \
    }                                                                          \
  } while (false)

/// The structure checker's report of the file on disk. The running test
/// fails when the file cannot be opened and for any error the checker finds.
avi::AviReport CheckedFile(const std::filesystem::path &path);

/// The structure checker finds no error, and the streams and chunks it
/// finds are the ones written.
void ExpectStructure(const WrittenFile &file, size_t minimumSegments = 1);

/// ffprobe reports the streams, and every packet of every stream with its
/// size and MD5 in the order written, without a warning.
void ExpectFfprobePackets(const WrittenFile &file);

/// ffmpeg decodes every stream to the end without an error.
void ExpectFfmpegDecodes(const std::filesystem::path &file);

/// avidemux delivers each stream's buffers and bytes, one pipeline per
/// stream, and gst-discoverer-1.0 names the stream kinds.
void ExpectGstreamerCounts(const WrittenFile &file);

/// MediaInfo counts the streams and the video frames.
void ExpectMediaInfo(const WrittenFile &file);

/// VLC plays the file to its end: its avi demux lists every stream with
/// its kind, takes the standard index ('idx1') or, for a file with 'AVIX'
/// segments, the OpenDML indexes, with one entry per chunk written and the
/// stream's length in whole seconds, and logs no error, no "broken or
/// missing index", no "Big chunk ignored" and no unknown chunk other than
/// 'JUNQ' and the chunks of our 'mrks' list.
void ExpectVlcReads(const WrittenFile &file, bool openDml,
                    unsigned timeLimit = 120);

/// The GStreamer pad name of stream index ("video_0", "audio_2", ...).
std::string GstPadName(const WrittenFile &file, size_t index);

} // namespace sandrel::test::interop
