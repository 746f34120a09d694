// Running the media readers (FFmpeg, GStreamer, MediaInfo) on a file and
// reading their answers.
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
};

/// Runs the program with its arguments (no shell interpretation of them)
/// and collects exit code, standard output and standard error.
CommandResult RunProgram(const std::vector<std::string> &arguments);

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

} // namespace sandrel::test::interop
