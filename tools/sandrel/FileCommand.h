// What every subcommand's command line begins with: the subcommand, the
// FILE it works on, and its run, whose result becomes the exit code.
#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace sandrel::tool {

/// Adds the subcommand name to program with the FILE argument (read into
/// options->path, described by fileHelp); when it runs, run(*options)
/// leaves its exit code in exitCode. Returns the subcommand, for the
/// options of its own.
template <class Options>
CLI::App *AddFileCommand(CLI::App &program, const std::string &name,
                         const std::string &about, const std::string &fileHelp,
                         const std::shared_ptr<Options> &options,
                         int (*run)(const Options &), int &exitCode) {
  CLI::App *command = program.add_subcommand(name, about);
  command->add_option("FILE", options->path, fileHelp)->required();
  command->callback([options, run, &exitCode] { exitCode = run(*options); });
  return command;
}

} // namespace sandrel::tool
