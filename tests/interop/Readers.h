// Running the media readers (FFmpeg, GStreamer, MediaInfo, VLC) on a file
// and reading their answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sandrel::test::interop {

struct CommandResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  bool timedOut = false; ///< killed after the time limit
};

/// Runs the program with its arguments (no shell interpretation of them)
/// and collects exit code, standard output and standard error. With a time
/// limit (seconds, 0 for none) the program runs in a process group of its
/// own, which is killed when the limit passes.
CommandResult RunProgram(const std::vector<std::string> &arguments,
                         unsigned timeLimit = 0);

/// The program found on PATH, or empty.
std::filesystem::path FindOnPath(const std::string &program);

/// MD5 of a byte range as 32 lower-case hexadecimal digits.
std::string Md5Hex(const void *data, size_t length);

/// Incremental MD5.
class Md5 {
public:
  Md5();
  void Add(const void *data, size_t length);
  std::string Hex(); // finishes the hash
private:
  void Block(const uint8_t *block);
  uint32_t state_[4];
  uint64_t length_ = 0;
  uint8_t buffer_[64];
  size_t buffered_ = 0;
};

/// One packet as ffprobe reports it.
struct ProbePacket {
  int stream = -1;
  uint64_t size = 0;
  std::string md5; // lower-case hex, empty when not asked for
  int64_t pts = 0;
  bool keyFrame = false;
};

/// ffprobe -show_packets (with MD5 data hashes when hashes is set),
/// optionally limited by -read_intervals.
struct ProbeResult {
  CommandResult command;
  std::vector<ProbePacket> packets;
};
ProbeResult ProbePackets(const std::filesystem::path &file, bool hashes,
                         const std::string &readIntervals = {});

/// The codec_type of each stream (for example "video", "audio") in order.
std::vector<std::string> ProbeStreamTypes(const std::filesystem::path &file,
                                          CommandResult *command = nullptr);

/// The format's "format_long_name" etc. in key=value form.
std::map<std::string, std::string>
ProbeFormat(const std::filesystem::path &file);

/// Packets and bytes of one stream's pad as GStreamer's avidemux delivers
/// them (pad "video_0", "audio_3", ...), counted in a pipeline of its own.
struct GstCount {
  CommandResult command;
  uint64_t buffers = 0;
  uint64_t bytes = 0;
};
GstCount GstCountPad(const std::filesystem::path &file, const std::string &pad);

/// Stream kinds that gst-discoverer-1.0 finds ("video", "audio"), in the
/// order it lists them.
std::vector<std::string> GstDiscoverKinds(const std::filesystem::path &file,
                                          CommandResult *command = nullptr);

/// The answer to a MediaInfo template such as "Video;%FrameCount%\n".
std::string MediaInfoInform(const std::filesystem::path &file,
                            const std::string &inform);

/// Why VLC cannot run here (cvlc not on PATH; running as root, which VLC
/// refuses, without runuser), or empty when it can.
std::string VlcUnavailable();

/// One stream as VLC's avi demux describes it.
struct VlcStream {
  std::string kind;          ///< "video", "audio", or empty if not listed
  std::string index;         ///< "standard" (idx1) or "ODML", empty if none
  int64_t indexEntries = -1; ///< "stream[n] created N index entries"
  int64_t seconds = -1;      ///< "stream[n] length:S (based on index)"
};

/// What `cvlc -vv` logged while playing a file to its end with dummy
/// outputs at a hundred times real time (as user nobody when run as root).
struct VlcReport {
  CommandResult command;
  std::vector<std::string> lines; ///< the avi modules' lines, prefix removed
  int64_t declaredStreams = -1;   ///< "AVIH: N stream, ..."
  std::vector<VlcStream> streams;
  bool openDml = false;    ///< "detected OpenDML file"
  bool reachedEnd = false; ///< the input logged "EOF reached"
};
VlcReport VlcRead(const std::filesystem::path &file, unsigned timeLimit = 120);

} // namespace sandrel::test::interop
