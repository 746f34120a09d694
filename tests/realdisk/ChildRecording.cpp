/*
 * Starts the recorder program in a child process, waits for it to end and turns the text report it
 * leaves into counts and expected file contents. RunRecorder does this and comes first; Violations
 * then compares the file with those contents. What the child's calls returned is known only from
 * the report's lines.
 */
#include "ChildRecording.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/ByteSource.h"

extern char **environ;

namespace sandrel::test {
namespace {

// The first word of a line tells its kind; unknown words are skipped. A stream line must come
// before the writes to that stream, since it creates their list. A report that cannot be opened
// reads as empty and leaves closed false.
void ReadReport(const std::filesystem::path &report, ChildRecording &child) {
  std::ifstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "stream") {
      child.expected.streams.emplace_back();
    } else if (what == "write") {
      uint32_t stream = 0;
      std::string code;
      uint32_t size = 0;
      int32_t result = 0;
      words >> stream >> code >> size >> result;
      const auto twoCC = static_cast<uint16_t>(std::stoul(code, nullptr, 16));
      if (result != 0) {
        // A failed write is counted but adds nothing to what the file must hold.
        ++child.writesFailed;
        child.failures.push_back(result);
      } else if (stream < child.expected.streams.size()) {
        ++child.writesDone;
        child.expected.streams[stream].push_back(
            {fuzz::ExpectedChunkId(stream, twoCC), size});
      }
    } else if (what == "marker") {
      fuzz::ExpectedMarker marker;
      std::string chapter;
      words >> marker.time >> chapter;
      marker.chapter = chapter;
      child.expected.markers.push_back(marker);
    } else if (what == "close") {
      child.closed = true;
      words >> child.closeResult;
    }
  }
}

} // namespace

ChildRecording RunRecorder(const std::filesystem::path &output,
                           const std::vector<std::string> &arguments,
                           const std::map<std::string, std::string> &env) {
  const std::filesystem::path report = output.string() + ".report";
  std::vector<std::string> argv = {SANDREL_RECORDER, output.string(),
                                   report.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::map<std::string, std::string> variables;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const char *equals = std::strchr(*entry, '=');
    if (equals != nullptr) {
      variables[std::string(*entry, static_cast<size_t>(equals - *entry))] =
          equals + 1;
    }
  }
  for (const auto &[name, value] : env) {
    variables[name] = value;
  }
  std::vector<std::string> envp;
  for (const auto &[name, value] : variables) {
    envp.push_back(name + '=' + value);
  }
  // Pointers are taken only once the vector of strings is complete, since growing it could move
  // the strings and leave the pointers dangling.
  std::vector<char *> argvPointers;
  for (std::string &word : argv) {
    argvPointers.push_back(word.data());
  }
  argvPointers.push_back(nullptr);
  std::vector<char *> envPointers;
  for (std::string &entry : envp) {
    envPointers.push_back(entry.data());
  }
  envPointers.push_back(nullptr);

  ChildRecording child;
  const pid_t pid = fork();
  // All strings were built before the fork, so the child only calls execve and, if that fails,
  // _exit, which skips the exit handlers and buffered output copied from the parent. The caller
  // then sees exit status 127.
  if (pid == 0) {
    execve(argvPointers[0], argvPointers.data(), envPointers.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    return child;
  }
  child.exited = WIFEXITED(status);
  child.exitStatus = child.exited ? WEXITSTATUS(status) : -1;
  child.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // Read even when a signal ended the child, so the calls reported up to then still count.
  ReadReport(report, child);
  return child;
}

std::string Violations(const std::filesystem::path &output,
                       const ChildRecording &child) {
  const DiskFile file(output);
  std::vector<std::string> found;
  fuzz::CheckRecording(file, child.expected, found);
  std::string text;
  for (const std::string &what : found) {
    text += what + '\n';
  }
  return text;
}

} // namespace sandrel::test
