/*
 * Runs external media programs as child processes and turns the text they print into plain
 * structures that tests can compare. Every reader goes through RunProgram, which blocks until the
 * program has ended and hands back its captured output; the readers then cut that output into
 * lines and pick out the fields they know. Nothing here fails a test: a program that cannot start
 * or prints nothing useful shows up as an error text, an exit code or empty results, which the
 * caller has to check. The MD5 code stands apart from this and lets packet hashes reported by
 * ffprobe be compared with hashes of the written bytes.
 */
#include "Readers.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <random>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/TestFiles.h"

// POSIX leaves the declaration of environ to the program. It is passed on below so that children
// inherit PATH and the other settings.
extern char **environ;

namespace sandrel::test::interop {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty lines are kept, and a last line without a line end still counts. One trailing carriage
// return is dropped from each line.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

/// key=value pairs of one line of ffprobe's compact output.
std::map<std::string, std::string> CompactFields(const std::string &line) {
  std::map<std::string, std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '|');) {
    // The split is at the first '=', so a value may contain further ones. A piece without '=' is
    // dropped: "packet|size=486" yields just size.
    const size_t eq = field.find('=');
    if (eq != std::string::npos) {
      fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
  }
  return fields;
}

} // namespace

// Output goes to temporary files rather than pipes, so a program that prints a lot cannot block on
// a full pipe while this function waits for it. The arguments must not be empty, as the first one
// names the program.
CommandResult RunProgram(const std::vector<std::string> &arguments,
                         unsigned timeLimit) {
  CommandResult result;
  static std::mt19937_64 random{std::random_device{}()};
  const auto base = std::filesystem::temp_directory_path() /
                    ("sandrel-run-" + std::to_string(getpid()) + "-" +
                     std::to_string(random()));
  const std::string outPath = base.string() + ".out";
  const std::string errPath = base.string() + ".err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as standard input, a program that reads from it sees the end of input at once
  // instead of waiting for a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> argv;
  for (const std::string &a : arguments)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (timeLimit > 0) {
    // A group of its own, so that the program and whatever it starts
    // (runuser starts cvlc) can be killed together.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is what makes kill(-pid)
    // below reach it.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number instead of setting errno. On this path exitCode keeps
  // its initial -1.
  if (spawned != 0) {
    result.err =
        std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  int status = 0;
  if (timeLimit > 0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(timeLimit);
    for (;;) {
      // WNOHANG returns 0 while the child still runs, so the loop checks the deadline and sleeps
      // 20 ms between polls.
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR))
        break;
      if (std::chrono::steady_clock::now() >= deadline) {
        // The negative pid signals the whole group. The blocking wait after it reaps the direct
        // child, so no zombie is left and status is set for the exit code below.
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A signal is reported as shells do it: exit status 3 stays 3, while death by SIGKILL (9)
  // becomes 137. timedOut tells a kill at the deadline from other deaths.
  result.exitCode =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  std::error_code ignored;
  std::filesystem::remove(outPath, ignored);
  std::filesystem::remove(errPath, ignored);
  return result;
}

// The first match in PATH order wins. Empty PATH entries, which a shell would take as the current
// directory, are skipped.
std::filesystem::path FindOnPath(const std::string &program) {
  const char *path = std::getenv("PATH");
  if (path == nullptr)
    return {};
  std::istringstream in(path);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (dir.empty())
      continue;
    const std::filesystem::path candidate =
        std::filesystem::path(dir) / program;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

// ------------------------------------------------------------------- MD5
namespace {
// Both tables are indexed by the step number 0 to 63 in Block, sixteen steps to a round, so the
// order of their entries matters. Each row of kShift belongs to one round.
constexpr uint32_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// c must lie between 1 and 31, since a shift of a 32-bit value by 32 is undefined. The entries of
// kShift range from 4 to 23.
uint32_t Rotate(uint32_t x, uint32_t c) {
  return (x << c) | (x >> (32 - c));
}
} // namespace

Md5::Md5()
    : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, buffer_{} {}

// Reads exactly 64 bytes. The words are put together byte by byte, low byte first (01 02 03 04
// becomes 0x04030201), so neither the alignment of the data nor the byte order of the machine
// matters.
void Md5::Block(const uint8_t *block) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = static_cast<uint32_t>(block[4 * i]) |
           static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 |
           static_cast<uint32_t>(block[4 * i + 3]) << 24;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t f = 0, g = 0;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits all sixteen words once in an order of its own, because the factors 5, 3
      // and 7 are coprime to 16. The second round starts at word 81 % 16 = 1, the third at 101 %
      // 16 = 5 and the fourth at 336 % 16 = 0.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The order of these assignments matters: d is saved before it is overwritten, c takes the old
    // b, and a is replaced last because the new b still needs its old value.
    const uint32_t next = d;
    d = c;
    c = b;
    b = b + Rotate(a + f + kSine[i] + m[g], kShift[i]);
    a = next;
  }
  // The result is added to the state left by the blocks before, so blocks must be hashed in input
  // order.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

// Between calls buffer_ holds the 0 to 63 bytes that do not yet fill a block. For example, adding
// 100 bytes hashes 64 and keeps 36; adding 50 more takes 28 to complete the second block and keeps
// 22.
void Md5::Add(const void *data, size_t length) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  length_ += length;
  if (buffered_ > 0) {
    const size_t n = std::min(length, 64 - buffered_);
    std::memcpy(buffer_ + buffered_, bytes, n);
    buffered_ += n;
    bytes += n;
    length -= n;
    // The input is used up here. Going on would reset buffered_ to 0 at the end and lose the bytes
    // collected so far.
    if (buffered_ < 64)
      return;
    Block(buffer_);
    buffered_ = 0;
  }
  for (; length >= 64; bytes += 64, length -= 64)
    Block(bytes);
  std::memcpy(buffer_, bytes, length);
  buffered_ = length;
}

// The bit count is taken first because the padding also passes through Add and raises length_.
// After 3 bytes of data, the 0x80 byte and 52 zeros reach position 56, and the 8 length bytes
// complete the block. If 0x80 lands beyond position 56, the zeros run on into another block. The
// padding changes the state, so the object cannot take more data or give the digest a second time.
std::string Md5::Hex() {
  const uint64_t bits = length_ * 8;
  const uint8_t one = 0x80, zero = 0;
  Add(&one, 1);
  while (buffered_ != 56)
    Add(&zero, 1);
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i)
    tail[i] = static_cast<uint8_t>(bits >> (8 * i));
  Add(tail, 8);
  std::string text;
  char digits[3];
  for (uint32_t word : state_) {
    for (int i = 0; i < 4; ++i) {
      // Each word is printed low byte first, so 0x67452301 would appear as 01234567.
      std::snprintf(digits, sizeof digits, "%02x", (word >> (8 * i)) & 0xFF);
      text += digits;
    }
  }
  return text;
}

std::string Md5Hex(const void *data, size_t length) {
  Md5 md5;
  md5.Add(data, length);
  return md5.Hex();
}

// ---------------------------------------------------------------- ffprobe
ProbeResult ProbePackets(const std::filesystem::path &file, bool hashes,
                         const std::string &readIntervals) {
  // At this log level ffprobe's warnings end up in command.err, where a caller can check that
  // there were none.
  std::vector<std::string> args = {"ffprobe", "-v", "warning", "-show_packets"};
  if (hashes) {
    args.insert(args.end(), {"-show_data_hash", "MD5"});
  }
  if (!readIntervals.empty()) {
    args.insert(args.end(), {"-read_intervals", readIntervals});
  }
  args.insert(args.end(), {"-of", "compact=p=0", file.string()});
  ProbeResult result;
  result.command = RunProgram(args);
  for (const std::string &line : Lines(result.command.out)) {
    auto fields = CompactFields(line);
    // Lines without a stream index are not packets. A packet line that lacks its size or pts field
    // ends in an exception from the number conversion, not in a made-up value.
    if (fields.count("stream_index") == 0)
      continue;
    ProbePacket packet;
    packet.stream = std::stoi(fields["stream_index"]);
    packet.size = std::stoull(fields["size"]);
    // An unknown time stamp leaves pts at 0, so it cannot be told from a real 0.
    if (fields["pts"] != "N/A")
      packet.pts = std::stoll(fields["pts"]);
    packet.keyFrame = fields["flags"].find('K') != std::string::npos;
    const std::string hash = fields["data_hash"];
    // The algorithm name in front is cut off, so that the rest compares directly with Md5Hex.
    if (hash.rfind("MD5:", 0) == 0)
      packet.md5 = hash.substr(4);
    result.packets.push_back(packet);
  }
  return result;
}

std::vector<std::string> ProbeStreamTypes(const std::filesystem::path &file,
                                          CommandResult *command) {
  CommandResult result = RunProgram({"ffprobe", "-v", "warning",
                                     "-show_entries", "stream=index,codec_type",
                                     "-of", "compact=p=0", file.string()});
  std::vector<std::string> types;
  for (const std::string &line : Lines(result.out)) {
    auto fields = CompactFields(line);
    if (fields.count("codec_type") != 0)
      types.push_back(fields["codec_type"]);
  }
  // The exit code and messages are handed out only on request; without them, a failed run looks
  // like a file without streams.
  if (command != nullptr)
    *command = result;
  return types;
}

std::map<std::string, std::string>
ProbeFormat(const std::filesystem::path &file) {
  // The command result is not returned, so an empty map is the only sign that ffprobe could not
  // read the format.
  const CommandResult result =
      RunProgram({"ffprobe", "-v", "error", "-show_format", "-of",
                  "compact=p=0", file.string()});
  for (const std::string &line : Lines(result.out)) {
    auto fields = CompactFields(line);
    if (fields.count("format_name") != 0)
      return fields;
  }
  return {};
}

// -------------------------------------------------------------- GStreamer
GstCount GstCountPad(const std::filesystem::path &file,
                     const std::string &pad) {
  GstCount count;
  // Together, -v and silent=false make identity report every buffer it passes on, and gst-launch
  // prints these reports. Counting them counts the buffers of this one pad.
  count.command = RunProgram({"gst-launch-1.0", "-v", "filesrc",
                              "location=" + file.string(), "!", "avidemux",
                              "name=d", "d." + pad, "!", "identity",
                              "silent=false", "!", "fakesink"});
  for (const std::string &line : Lines(count.command.out)) {
    if (line.find("last-message = chain") == std::string::npos)
      continue;
    const size_t bytes = line.find(" bytes,");
    // Searching backwards from " bytes," finds the parenthesis nearest to the number and passes
    // over earlier ones: "(identity0:sink) (441 bytes," gives 441.
    const size_t open = line.rfind('(', bytes);
    if (bytes == std::string::npos || open == std::string::npos)
      continue;
    ++count.buffers;
    count.bytes += std::stoull(line.substr(open + 1, bytes - open - 1));
  }
  return count;
}

std::vector<std::string> GstDiscoverKinds(const std::filesystem::path &file,
                                          CommandResult *command) {
  CommandResult result = RunProgram({"gst-discoverer-1.0", file.string()});
  std::vector<std::string> kinds;
  for (const std::string &line : Lines(result.out)) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos)
      continue;
    for (const char *kind : {"video", "audio", "subtitles"}) {
      // The " #" limits the match to the lines that introduce a stream, whatever their
      // indentation. Other lines that merely begin with "video" or "audio" do not count.
      const std::string prefix = std::string(kind) + " #";
      if (line.compare(first, prefix.size(), prefix) == 0)
        kinds.push_back(kind);
    }
  }
  if (command != nullptr)
    *command = result;
  return kinds;
}

// -------------------------------------------------------------- MediaInfo
std::string MediaInfoInform(const std::filesystem::path &file,
                            const std::string &inform) {
  const CommandResult result =
      RunProgram({"mediainfo", "--Inform=" + inform, file.string()});
  std::string text = result.out;
  // Templates often end in a line break, so trailing ones are removed to let callers compare with
  // the bare value. Line breaks between several streams' answers stay.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// -------------------------------------------------------------------- VLC
std::string VlcUnavailable() {
  if (FindOnPath("cvlc").empty())
    return "cvlc is not installed (not on PATH); VLC's checks did not run";
  if (geteuid() == 0 && FindOnPath("runuser").empty()) {
    return "running as root, which VLC refuses, and runuser (to run it as "
           "nobody) is not on PATH; VLC's checks did not run";
  }
  return {};
}

VlcReport VlcRead(const std::filesystem::path &file, unsigned timeLimit) {
  VlcReport report;
  // A HOME of its own: VLC writes its configuration and media library
  // there, not into the user's.
  const sandrel::test::TempDir home;
  std::vector<std::string> args;
  if (geteuid() == 0) {
    // VLC will not run as root: run it as nobody, who must be able to read
    // the file and to write to its HOME.
    namespace fs = std::filesystem;
    const passwd *nobody = getpwnam("nobody");
    // If the directory cannot be handed to nobody, it is opened to everyone instead, so that VLC
    // can still write there.
    if (nobody == nullptr ||
        chown(home.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      fs::permissions(home.path(), fs::perms::all, fs::perm_options::replace);
    }
    const auto readable = fs::perms::owner_all | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec; // 0755
    // Opening the file takes search permission on its directory as well as read permission on the
    // file. Both changes stay in place after the run.
    fs::permissions(file.parent_path(), readable, fs::perm_options::replace);
    fs::permissions(file,
                    fs::perms::owner_read | fs::perms::owner_write |
                        fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace); // 0644
    args = {"runuser", "-u", "nobody", "--"};
  }
  // Dummy outputs; --rate 100 plays a file of a few seconds in a fraction
  // of a second and still reads every chunk to the end. --demux avi makes
  // the avi demux take the file or fail, never another module.
  args.insert(args.end(), {"env", "HOME=" + home.path().string(), "cvlc", "-vv",
                           "--play-and-exit", "--intf", "dummy", "--vout",
                           "dummy", "--aout", "dummy", "--demux", "avi",
                           "--rate", "100", file.string()});
  // The log that is parsed below comes from standard error. The caller should look at
  // command.timedOut too, since a killed run still returns whatever was logged until then.
  report.command = RunProgram(args, timeLimit);

  static const std::regex avih(R"(^avi demux debug: AVIH: (\d+) stream)");
  static const std::regex kind(
      R"(^avi demux debug: stream\[(\d+)\] (video|audio)\()");
  static const std::regex index(
      R"(^avi demux debug: selected (standard|ODML) index for stream\[(\d+)\])");
  static const std::regex entries(
      R"(^avi demux debug: stream\[(\d+)\] created (\d+) index entries)");
  static const std::regex length(
      R"(^avi demux debug: stream\[(\d+)\] length:(\d+) \(based on index\))");
  VlcStream beyond; // AVI allows at most 100 streams; VLC logs no more
  // Grows the list on demand: a first line about stream 3 also creates streams 0 to 2 with their
  // "not seen" defaults. The reference holds only until the next call, which may move the list, so
  // it is used at once.
  const auto stream = [&](const std::string &number) -> VlcStream & {
    const size_t n = std::stoul(number);
    if (n >= 100)
      return beyond;
    if (n >= report.streams.size())
      report.streams.resize(n + 1);
    return report.streams[n];
  };
  for (const std::string &line : Lines(report.command.err)) {
    // Cuts off the bracketed prefix: "[0123] avi demux debug: AVIH: 2 stream" becomes the text
    // from "avi" on, which the patterns anchor to. The first "] " is the right one, as later text
    // such as "stream[0] " may hold another.
    const size_t start = line.find("] ");
    if (line.empty() || line[0] != '[' || start == std::string::npos)
      continue;
    const std::string text = line.substr(start + 2);
    // This message comes from VLC's input, not from an avi module, so it must be tested before the
    // filter below drops it.
    if (text == "main input debug: EOF reached")
      report.reachedEnd = true;
    if (text.rfind("avi ", 0) != 0)
      continue;
    // Lines that no pattern matches are kept too, so callers can search them for errors and
    // warnings.
    report.lines.push_back(text);
    std::smatch m;
    if (std::regex_search(text, m, avih)) {
      report.declaredStreams = std::stoll(m[1]);
    } else if (std::regex_search(text, m, kind)) {
      stream(m[1]).kind = m[2];
    } else if (std::regex_search(text, m, index)) {
      stream(m[2]).index = m[1];
    } else if (std::regex_search(text, m, entries)) {
      stream(m[1]).indexEntries = std::stoll(m[2]);
    } else if (std::regex_search(text, m, length)) {
      stream(m[1]).seconds = std::stoll(m[2]);
    } else if (text == "avi demux warning: detected OpenDML file") {
      report.openDml = true;
    }
  }
  return report;
}

} // namespace sandrel::test::interop
