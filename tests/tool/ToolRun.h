// Running the sandrel program in the tool's tests, and small file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Readers.h"

namespace sandrel::test::interop {

inline CommandResult Sandrel(const std::vector<std::string> &arguments) {
  std::vector<std::string> command{SANDREL_TOOL_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, 300);
}

/// The JSON a command printed (discarded when it is none).
inline nlohmann::json JsonOf(const CommandResult &r) {
  return nlohmann::json::parse(r.out, nullptr, false);
}

inline void WriteBytes(const std::filesystem::path &path,
                       const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

/// Whether a list of problems (check's or inspect's) holds the code.
inline bool HasCode(const nlohmann::json &problems, const std::string &code) {
  for (const nlohmann::json &p : problems) {
    if (p["code"] == code)
      return true;
  }
  return false;
}

} // namespace sandrel::test::interop
