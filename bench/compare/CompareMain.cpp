// sandrel_compare: the library against the limit and against libavformat's
// AVI muxer, in one run of one program.
//
// Every measurement is a fresh child process of this program (so that its
// peak memory is its own) that writes one file and reports the time from
// creating the file to closing it. For each file system, layout and chunk
// size the library first writes a reference file; the limit writes that
// file's bytes (checked byte for byte once), and then the three writers run
// in turn, in a rotating order, for a number of rounds. The table shows the
// medians.
//
//   sandrel_compare [--rounds N] [--tmpfs DIR] [--disk DIR] [--sizes a,b,..]
//                   [--megabytes M] [--write-behind MiB]
//                   [--memory [--memory-chunks N]]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Workload.h"

// POSIX leaves this declaration to the program. Spawn hands it to its children, which is how the
// variable set by --write-behind reaches them.
extern char **environ;

namespace sandrel::bench {

// A linear congruential generator modulo 2^32 with a fixed seed, so separate processes get the
// same bytes for a given size. Bits 16 to 23 are taken because the lowest bits of such a generator
// repeat after short periods; the first byte is 220.
std::vector<uint8_t> Payload(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = 12345;
  for (uint8_t &byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

namespace {

// Routines takes part in RunBreakdown only; the table's three writers are in kWriters.
enum class Writer { Library, Limit, Avformat, Routines };
constexpr Writer kWriters[] = {Writer::Library, Writer::Limit,
                               Writer::Avformat};

// These names are more than labels: Spawn passes them to the child, where RunChild compares them,
// and MeasureRow builds file names from them. A change here needs the same change in RunChild.
const char *Name(Writer writer) {
  switch (writer) {
  case Writer::Library:
    return "library";
  case Writer::Limit:
    return "limit";
  case Writer::Avformat:
    return "libavformat";
  case Writer::Routines:
    return "routines";
  }
  return "?";
}

const char *Name(Layout layout) {
  return layout == Layout::OneStream ? "video" : "video+audio";
}

// --- the child: one run, its result on standard output --------------------

int RunChild(char **argv) {
  // argv starts behind "--child", so the order is writer, chunk size, layout, chunk count, path,
  // reference. It must match the words that Spawn puts together.
  const std::string writer = argv[0];
  Workload work;
  work.chunkBytes = static_cast<uint32_t>(std::stoul(argv[1]));
  work.layout =
      std::string(argv[2]) == "av" ? Layout::VideoAudio : Layout::OneStream;
  work.chunks = std::stoull(argv[3]);
  work.path = argv[4];
  work.reference = argv[5];
  RunResult run;
  if (writer == "library") {
    run = RunLibrary(work);
  } else if (writer == "limit") {
    run = RunLimit(work);
  } else if (writer == "routines") {
    run = RunRoutines(work);
  } else {
    run = RunAvformat(work);
  }
  // The result is one line that Spawn parses: "ok", the nanoseconds passed and the processor
  // nanoseconds, or "error" and a text. Anything else printed ahead of it on standard output would
  // make Spawn take the run for failed.
  if (!run.ok) {
    std::printf("error %s\n", run.error.c_str());
    return 1;
  }
  std::printf("ok %llu %llu\n",
              static_cast<unsigned long long>(run.nanoseconds),
              static_cast<unsigned long long>(run.cpuNanoseconds));
  return 0;
}

// --- the parent --------------------------------------------------------------

struct Measurement {
  bool ok = false;
  std::string error;
  double nanoseconds = 0;
  double cpuNanoseconds = 0;
  double peakKiB = 0;
};

// Runs one writer in a child process and collects its result line through a pipe and its peak
// memory through wait4. Failures come back as ok == false, so callers must test ok before they use
// the numbers.
Measurement Spawn(Writer writer, const Workload &work) {
  const std::string size = std::to_string(work.chunkBytes);
  const std::string chunks = std::to_string(work.chunks);
  const std::string layout = work.layout == Layout::VideoAudio ? "av" : "one";
  std::vector<std::string> words = {
      "sandrel_compare", "--child",     Name(writer), size, layout, chunks,
      work.path,         work.reference};
  // The pointers lead into the strings of words, so words must neither change nor go away before
  // posix_spawn has returned. With the program name they make the eight arguments that main looks
  // for.
  std::vector<char *> args;
  for (std::string &word : words) {
    args.push_back(word.data());
  }
  args.push_back(nullptr);

  Measurement result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    result.error = "pipe failed";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  pid_t child = 0;
  // /proc/self/exe is the running program itself, whatever the working directory or the name it
  // was started by.
  const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr,
                                  args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end, or the read loop below would never see the end of the
  // pipe.
  close(pipeEnds[1]);
  std::string output;
  char block[256];
  ssize_t n = 0;
  // Reading up to the end before waiting keeps a child from blocking on a full pipe while the
  // parent waits for it. A read interrupted by a signal is tried again.
  while ((n = read(pipeEnds[0], block, sizeof block)) > 0 ||
         (n < 0 && errno == EINTR)) {
    if (n > 0) {
      output.append(block, static_cast<size_t>(n));
    }
  }
  close(pipeEnds[0]);
  // Tested only now so that both pipe ends are closed on this path too. Without a child the loop
  // above ends at once, and there is nothing to wait for.
  if (spawned != 0) {
    result.error = "cannot start a run";
    return result;
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child; getrusage with RUSAGE_CHILDREN would give the
  // largest peak of all children so far.
  wait4(child, &status, 0, &usage);
  if (output.rfind("ok ", 0) == 0) {
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    size_t end = 0;
    // For "ok 1500 900" the first stod reads 1500 and sets end to 4, so the second starts at
    // offset 7, on " 900", and skips the space.
    result.nanoseconds = std::stod(output.substr(3), &end);
    result.cpuNanoseconds = std::stod(output.substr(3 + end));
    // Linux gives ru_maxrss in KiB.
    result.peakKiB = static_cast<double>(usage.ru_maxrss);
  } else {
    result.error = output.empty() ? "the run died" : output;
  }
  return result;
}

// Compares block by block, 1 MiB at a time, so large files need not fit in memory. Files of
// different length fail at the first block whose counts differ; the end is reached when both reads
// bring nothing.
bool SameBytes(const std::string &a, const std::string &b) {
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  std::vector<char> x(1 << 20);
  std::vector<char> y(1 << 20);
  for (;;) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount() ||
        !std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) {
      return false;
    }
    if (left.gcount() == 0) {
      return true;
    }
  }
}

// Takes a copy because it sorts. An even count gives the mean of the middle two: {4, 1, 2, 3}
// gives 2.5; an empty list gives 0.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0  ? 0
         : n % 2 ? values[n / 2]
                 : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Options {
  int rounds = 7;
  // main reaches these by position: --tmpfs sets entry 0, --disk entry 1, and the empty disk path
  // is filled from DiskDefault before the arguments are read.
  std::vector<std::pair<std::string, std::string>> places = {
      {"tmpfs", "/dev/shm"}, {"disk", ""}};
  std::vector<uint32_t> sizes = {64, 1024, 16384, 262144, 1048576};
  uint64_t megabytes = 512;
  uint64_t maxChunks = 4'000'000;
  bool memory = false;
  bool breakdown = false;
  uint64_t memoryChunks = 30'000'000;
};

// Aims at the same amount of data for each size, within bounds. With the defaults, 64-byte chunks
// would need 8388608 and are capped at 4000000, 1 MiB chunks get 512, and 16 MiB chunks would get
// 32 and are raised to 64.
uint64_t ChunksFor(const Options &options, uint32_t size) {
  return std::max<uint64_t>(
      64, std::min(options.maxChunks, (options.megabytes << 20) / size));
}

std::string FreshDir(const std::string &under) {
  std::string pattern = under + "/sandrel-compare-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so pattern is the finished path
  // afterwards. An empty result tells the caller that it failed.
  if (mkdtemp(pattern.data()) == nullptr) {
    return {};
  }
  return pattern;
}

std::string DiskDefault() {
  const char *tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

struct Row {
  std::string place;
  Layout layout;
  uint32_t size;
  uint64_t chunks;
  std::map<Writer, std::vector<double>> ns;   // per chunk, one per round
  std::map<Writer, std::vector<double>> cpu;  // the same, processor time
  std::map<Writer, std::vector<double>> peak; // KiB
};

// Fills row with one value per writer and round. An early return may leave files in dir; the
// caller removes the whole directory.
bool MeasureRow(const Options &options, const std::string &dir, Row &row) {
  Workload work;
  work.chunkBytes = row.size;
  work.chunks = row.chunks;
  work.layout = row.layout;
  work.reference = dir + "/reference.avi";
  work.path = work.reference;
  // The reference has to exist before the rounds begin, since the limit is checked against it.
  const Measurement reference = Spawn(Writer::Library, work);
  if (!reference.ok) {
    std::fprintf(stderr, "reference: %s\n", reference.error.c_str());
    return false;
  }
  // On the disk, the reference goes out now rather than during the runs.
  const int descriptor = open(work.reference.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor >= 0) {
    fsync(descriptor);
    close(descriptor);
  }
  bool checked = false;
  for (int round = 0; round < options.rounds; ++round) {
    for (size_t k = 0; k < 3; ++k) {
      // Each round starts one writer further on: library, limit, libavformat, then limit,
      // libavformat, library. That way no writer keeps the same place, and effects of the order
      // spread over all three.
      const Writer writer = kWriters[(k + static_cast<size_t>(round)) % 3];
      if (writer == Writer::Avformat && !HaveAvformat()) {
        continue;
      }
      work.path = dir + "/" + Name(writer) + ".avi";
      const Measurement m = Spawn(writer, work);
      if (!m.ok) {
        std::fprintf(stderr, "%s: %s\n", Name(writer), m.error.c_str());
        return false;
      }
      // Done at the limit's first run of each row, before its file is removed below. The
      // comparison is outside the child, so it adds nothing to the measured time.
      if (writer == Writer::Limit && !checked) {
        if (!SameBytes(work.path, work.reference)) {
          std::fprintf(stderr, "the limit's file differs from the library's\n");
          return false;
        }
        checked = true;
      }
      // Removed after each run, so that at most the reference and one output take up room, which
      // on tmpfs is memory.
      std::filesystem::remove(work.path);
      row.ns[writer].push_back(m.nanoseconds / static_cast<double>(row.chunks));
      row.cpu[writer].push_back(m.cpuNanoseconds /
                                static_cast<double>(row.chunks));
      row.peak[writer].push_back(m.peakKiB);
    }
  }
  std::filesystem::remove(work.reference);
  return true;
}

// Below 10000 the value stays in nanoseconds: 9500 prints as 9500.0 ns, 12345 as 12.3 µs. Negative
// values, which RunBreakdown's differences can give, stay in nanoseconds too.
std::string Time(double ns) {
  char text[32];
  if (ns < 10000) {
    std::snprintf(text, sizeof text, "%.1f ns", ns);
  } else {
    std::snprintf(text, sizeof text, "%.1f µs", ns / 1000);
  }
  return text;
}

// Prints a Markdown table. The libavformat columns appear only when that writer is built in, so
// the heading, the rule below it and the rows must add them at the same places.
void PrintTable(const std::vector<Row> &rows, bool processorTime) {
  const bool peer = HaveAvformat();
  // The return type is spelled out so that the lambda hands back a reference; a deduced type would
  // copy the map on each call.
  auto times =
      [&](const Row &row) -> const std::map<Writer, std::vector<double>> & {
    return processorTime ? row.cpu : row.ns;
  };
  std::printf("| file system | streams | chunk | library | limit |%s library "
              "GB/s | limit GB/s |%s library ÷ limit |%s peak MiB (library / "
              "limit%s) |\n",
              peer ? " libavformat |" : "", peer ? " libavformat GB/s |" : "",
              peer ? " libavformat ÷ library |" : "",
              peer ? " / libavformat" : "");
  std::printf("|---|---|---|---|---|%s---|---|%s---|%s---|\n",
              peer ? "---|" : "", peer ? "---|" : "", peer ? "---|" : "");
  for (const Row &row : rows) {
    const double lib = Median(times(row).at(Writer::Library));
    const double limit = Median(times(row).at(Writer::Limit));
    const double av = peer ? Median(times(row).at(Writer::Avformat)) : 0;
    auto rate = [&](double ns) { return row.size / ns; }; // bytes/ns = GB/s
    std::string size =
        row.size >= 1 << 20   ? std::to_string(row.size >> 20) + " MiB"
        : row.size >= 1 << 10 ? std::to_string(row.size >> 10) + " KiB"
                              : std::to_string(row.size) + " B";
    std::printf("| %s | %s | %s | %s | %s |", row.place.c_str(),
                Name(row.layout), size.c_str(), Time(lib).c_str(),
                Time(limit).c_str());
    if (peer) {
      std::printf(" %s |", Time(av).c_str());
    }
    std::printf(" %.2f | %.2f |", rate(lib), rate(limit));
    if (peer) {
      std::printf(" %.2f |", rate(av));
    }
    std::printf(" %.2f |", lib / limit);
    if (peer) {
      std::printf(" %.2f |", av / lib);
    }
    std::printf(" %.0f / %.0f", Median(row.peak.at(Writer::Library)) / 1024,
                Median(row.peak.at(Writer::Limit)) / 1024);
    if (peer) {
      std::printf(" / %.0f", Median(row.peak.at(Writer::Avformat)) / 1024);
    }
    std::printf(" |\n");
    std::fflush(stdout);
  }
}

/// Peak memory of long runs of 64-byte chunks: the library's and the
/// peer's, at a small and at the large count, and what each chunk adds.
int RunMemory(const Options &options, const std::string &dir) {
  // Two counts are needed to tell fixed memory from growth: the difference of the peaks cancels
  // what a run takes regardless of its length. With the default large count, 464000000 more bytes
  // over 29000000 more chunks would print as 16.00 bytes.
  const uint64_t counts[] = {1'000'000, options.memoryChunks};
  std::printf("| writer | chunks | time | ns per chunk | peak MiB |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Writer writer : {Writer::Library, Writer::Avformat}) {
    if (writer == Writer::Avformat && !HaveAvformat()) {
      continue;
    }
    double peaks[2] = {};
    for (size_t i = 0; i < 2; ++i) {
      Workload work;
      work.chunkBytes = 64;
      work.chunks = counts[i];
      work.path = dir + "/memory.avi";
      const Measurement m = Spawn(writer, work);
      std::filesystem::remove(work.path);
      if (!m.ok) {
        std::fprintf(stderr, "%s: %s\n", Name(writer), m.error.c_str());
        return 1;
      }
      // From KiB to bytes, the unit of the growth line below.
      peaks[i] = m.peakKiB * 1024;
      std::printf(
          "| %s | %llu | %.2f s | %.1f | %.1f |\n", Name(writer),
          static_cast<unsigned long long>(counts[i]), m.nanoseconds / 1e9,
          m.nanoseconds / static_cast<double>(counts[i]), m.peakKiB / 1024);
      std::fflush(stdout);
    }
    std::printf("| %s | each further chunk | | | %.2f bytes |\n", Name(writer),
                (peaks[1] - peaks[0]) /
                    static_cast<double>(counts[1] - counts[0]));
  }
  return 0;
}

/// The time the writers spend in this process alone, their bytes handed to
/// a file that discards them (the null device): the library, the chunk
/// routines without the writer above them, and the limit's copying.
int RunBreakdown(const Options &options, const std::string &dir) {
  std::printf("| chunk | library | chunk routines alone | limit | writer "
              "(library - routines) | chunk layer (routines - limit) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const uint32_t size : options.sizes) {
    Workload work;
    work.chunkBytes = size;
    work.chunks = ChunksFor(options, size);
    work.reference = dir + "/reference.avi";
    work.path = work.reference;
    // Written to a real file first, because the limit needs the reference's bytes; only the timed
    // runs go to the null device.
    if (!Spawn(Writer::Library, work).ok) {
      std::fprintf(stderr, "reference run failed\n");
      return 1;
    }
    work.path = "/dev/null";
    std::map<Writer, std::vector<double>> ns;
    for (int round = 0; round < options.rounds; ++round) {
      for (const Writer writer :
           {Writer::Library, Writer::Routines, Writer::Limit}) {
        const Measurement m = Spawn(writer, work);
        if (!m.ok) {
          std::fprintf(stderr, "%s: %s\n", Name(writer), m.error.c_str());
          return 1;
        }
        ns[writer].push_back(m.nanoseconds / static_cast<double>(work.chunks));
      }
    }
    // Only the reference is removed: work.path names the null device by now.
    std::filesystem::remove(work.reference);
    const double lib = Median(ns[Writer::Library]);
    const double routines = Median(ns[Writer::Routines]);
    const double limit = Median(ns[Writer::Limit]);
    // The last two columns are differences of medians, not medians of differences, so noise can
    // make a small one negative.
    std::printf("| %u B | %s | %s | %s | %s | %s |\n", size, Time(lib).c_str(),
                Time(routines).c_str(), Time(limit).c_str(),
                Time(lib - routines).c_str(), Time(routines - limit).c_str());
    std::fflush(stdout);
  }
  return 0;
}

// For "64,1024" the first comma is at 2, so 64 is read and at moves to 3; no further comma means
// the rest is the last number. A comma at the very end adds no entry, and text that is no number
// makes stoul throw.
std::vector<uint32_t> ParseSizes(const std::string &text) {
  std::vector<uint32_t> sizes;
  size_t at = 0;
  while (at < text.size()) {
    const size_t comma = text.find(',', at);
    sizes.push_back(static_cast<uint32_t>(std::stoul(
        text.substr(at, comma == std::string::npos ? comma : comma - at))));
    at = comma == std::string::npos ? text.size() : comma + 1;
  }
  return sizes;
}

} // namespace
} // namespace sandrel::bench

int main(int argc, char **argv) {
  using namespace sandrel::bench;
  // Comes before the option parsing, which would refuse "--child". The offset of 2 puts the
  // writer's name at RunChild's argv[0].
  if (argc == 8 && std::string(argv[1]) == "--child") {
    return RunChild(argv + 2);
  }
  Options options;
  options.places[1].second = DiskDefault();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches no branch below and ends in the usage
    // text.
    const bool hasValue = i + 1 < argc;
    if (arg == "--rounds" && hasValue) {
      options.rounds = std::stoi(argv[++i]);
    } else if (arg == "--tmpfs" && hasValue) {
      options.places[0].second = argv[++i];
    } else if (arg == "--disk" && hasValue) {
      options.places[1].second = argv[++i];
    } else if (arg == "--sizes" && hasValue) {
      options.sizes = ParseSizes(argv[++i]);
    } else if (arg == "--megabytes" && hasValue) {
      options.megabytes = std::stoull(argv[++i]);
    } else if (arg == "--breakdown") {
      options.breakdown = true;
    } else if (arg == "--memory") {
      options.memory = true;
    } else if (arg == "--memory-chunks" && hasValue) {
      options.memoryChunks = std::stoull(argv[++i]);
    } else if (arg == "--write-behind" && hasValue) {
      // The library's runs write behind, with a queue of this many MiB;
      // the children find it in their environment.
      setenv(kWriteBehindVariable, argv[++i], 1);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--rounds N] [--tmpfs DIR] [--disk DIR] "
                   "[--sizes A,B,...] [--megabytes M] [--write-behind MiB] "
                   "[--memory [--memory-chunks N]]\n",
                   argv[0]);
      return 2;
    }
  }
  // Both modes work in the disk place alone and skip the table; with both given, --memory wins.
  if (options.memory || options.breakdown) {
    const std::string dir = FreshDir(options.places[1].second);
    if (dir.empty()) {
      std::fprintf(stderr, "cannot make a directory\n");
      return 1;
    }
    const int result =
        options.memory ? RunMemory(options, dir) : RunBreakdown(options, dir);
    std::filesystem::remove_all(dir);
    return result;
  }
  std::vector<Row> rows;
  for (const auto &[place, under] : options.places) {
    const std::string dir = FreshDir(under);
    if (dir.empty()) {
      std::fprintf(stderr, "cannot make a directory in %s\n", under.c_str());
      return 1;
    }
    for (const Layout layout : {Layout::OneStream, Layout::VideoAudio}) {
      for (const uint32_t size : options.sizes) {
        Row row{place, layout, size, ChunksFor(options, size), {}, {}, {}};
        // One failed row ends the program without a table, after its directory is cleared.
        if (!MeasureRow(options, dir, row)) {
          std::filesystem::remove_all(dir);
          return 1;
        }
        rows.push_back(row);
        // Progress goes to standard error, so standard output holds nothing but the tables.
        std::fprintf(stderr, "done: %s %s %u\n", place.c_str(), Name(layout),
                     size);
      }
    }
    std::filesystem::remove_all(dir);
  }
  std::printf("Processor time of the writing process, per chunk (medians of "
              "%d rounds):\n\n",
              options.rounds);
  // Both tables come from the same runs; only the clock differs. Processor time leaves out waiting
  // for the disk, which the second table includes.
  PrintTable(rows, true);
  std::printf("\nTime that passed, per chunk (medians of %d rounds):\n\n",
              options.rounds);
  PrintTable(rows, false);
  return 0;
}
