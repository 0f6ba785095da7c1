// The command line of mivo-app: one parsed command and the subcommands that
// run it. Each subcommand returns the process's exit status: 0 when it did
// its work, 1 when it failed (after saying why on standard error), 2 for
// wrong usage.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mivo::app {

struct Command {
  std::string name;
  std::map<std::string, std::string> options;  // "--kind" -> "note"
  bool background = false;
  std::vector<std::string> operands;
};

// The command in argv; nullopt when there is none or an option lacks its value.
std::optional<Command> parseCommand(int argc, char** argv);

// Prints the usage on standard error and returns 2.
int usage();
// Prints "mivo-app: " and `message` on standard error and returns 1.
int fail(const std::string& message);

// --library when given, else the default library of this environment.
std::string libraryPath(const Command& command);
// Makes the library's folder, and any missing above it, each with mode 0700,
// when the library is about to be made.
void makeLibraryFolder(const std::string& path);

int serveCommand(const Command& command);
int importCommand(const Command& command);
int settingsCommand(const Command& command);

}  // namespace mivo::app
