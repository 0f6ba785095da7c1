// mivo-app: a headless stand-in for the Mivo app's side of the link. It keeps
// the person's library in SQLite and answers mivo-mcp's tool calls from it.
#include <csignal>

#include "app/commands/command.h"

int main(int argc, char** argv) {
  // A client that hangs up early must not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  return mivo::app::runCommandLine(mivo::app::subcommands(), argc, argv);
}
