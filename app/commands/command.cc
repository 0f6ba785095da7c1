#include "app/commands/command.h"

#include <sys/stat.h>

#include <filesystem>
#include <iostream>

#include "app/store/item_store.h"
#include "library/agent_wire.h"

namespace mivo::app {
namespace {

constexpr const char* kUsage =
    "usage: mivo-app serve [--library FILE] [--background] [--log FILE]\n"
    "       mivo-app import [--library FILE] [--kind KIND] [--date DATE] [--title TITLE]\n"
    "                       [--app APP] [--source PATH-OR-LINK] FILE...\n"
    "       mivo-app settings [--library FILE] [access on|off] [KIND on|off]\n"
    "                         [transcriber COMMAND-LINE|none] [video-fetcher COMMAND-LINE|none]\n"
    "                         [wait SECONDS] [time-limit SECONDS]...\n"
    "KIND is dictation, note, meeting or transcript. A COMMAND-LINE is one argument:\n"
    "words split at spaces, \"double quotes\" group, {file}, {url} and {out} are\n"
    "filled in, and no shell runs it. DATE is \"YYYY-MM-DD\" or\n"
    "\"YYYY-MM-DD HH:MM\" in local time. The library is by default\n"
    "Mivo/library.sqlite in XDG_DATA_HOME (or ~/.local/share).\n";

}  // namespace

int usage() {
  std::cerr << kUsage;
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "mivo-app: " << message << "\n";
  return 1;
}

std::optional<Command> parseCommand(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Command command{argv[1], {}, false, {}};
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--background") {
      command.background = true;
    } else if (arg.starts_with("--")) {
      if (i + 1 == argc) return std::nullopt;
      command.options[arg] = argv[++i];
    } else {
      command.operands.push_back(arg);
    }
  }
  return command;
}

std::string libraryPath(const Command& command) {
  const auto given = command.options.find("--library");
  if (given != command.options.end()) return given->second;
  return defaultLibraryPath(mivo::AgentWire::currentEnvironment());
}

void makeLibraryFolder(const std::string& path) {
  // Each folder made is the owner's alone (mkdir's mode keeps the owner's
  // bits whatever the umask); folders already there are left as they are.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  for (std::size_t slash = 0; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    ::mkdir(folder.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace mivo::app
