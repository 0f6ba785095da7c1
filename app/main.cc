// mivo-app: a headless stand-in for the Mivo app's side of the link. It keeps
// the person's library in SQLite and answers mivo-mcp's tool calls from it.
#include <csignal>
#include <optional>
#include <string_view>

#include "app/commands/command.h"
#include "app/error.h"

namespace {

using namespace mivo::app;

struct Subcommand {
  std::string_view name;
  int (*run)(const Command& command);
};

constexpr Subcommand kSubcommands[] = {
    {"serve", serveCommand},
    {"import", importCommand},
    {"settings", settingsCommand},
    {"list", listCommand},
    {"show", showCommand},
    {"delete", deleteCommand},
    {"export", exportCommand},
    {"list", listCommand},
    {"show", showCommand},
    {"delete", deleteCommand},
    {"export", exportCommand},
};

}  // namespace

int main(int argc, char** argv) {
  // A client that hangs up early must not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  const std::optional<Command> command = parseCommand(argc, argv);
  if (!command) return usage();
  try {
    for (const Subcommand& subcommand : kSubcommands)
      if (command->name == subcommand.name) return subcommand.run(*command);
  } catch (const Error& error) {
    return fail(error.what());
  }
  return usage();
}
