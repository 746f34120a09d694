// The sandrel program: looks into AVI files (inspect), checks them (check)
// and exports their markers (markers). Each subcommand lives in a file of
// its own and is listed in Commands.def.
#include <CLI/CLI.hpp>

#include "ToolSupport.h"

namespace sandrel::tool {
#define SANDREL_COMMAND(Name) void Register##Name##Command(CLI::App &, int &);
#define SANDREL_EXTERNAL_COMMAND(Name) SANDREL_COMMAND(Name)
#include "Commands.def"
#undef SANDREL_EXTERNAL_COMMAND
#undef SANDREL_COMMAND
} // namespace sandrel::tool

int main(int argc, char **argv) {
  CLI::App program{"Looks into AVI and OpenDML files: their structure, their "
                   "soundness and their markers.",
                   "sandrel"};
  program.set_version_flag("--version", "sandrel " SANDREL_VERSION);
  program.require_subcommand(1);
  int exitCode = sandrel::tool::kValid;
#define SANDREL_COMMAND(Name)                                                  \
  sandrel::tool::Register##Name##Command(program, exitCode);
#define SANDREL_EXTERNAL_COMMAND(Name) SANDREL_COMMAND(Name)
#include "Commands.def"
#undef SANDREL_EXTERNAL_COMMAND
#undef SANDREL_COMMAND
  try {
    program.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    // --help and --version end here with 0; a wrong command line is a
    // usage error, reported like an unreadable file.
    return program.exit(error) == 0 ? 0 : sandrel::tool::kUnreadable;
  }
  return exitCode;
}
