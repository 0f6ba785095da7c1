// mivo-mcp: an MCP server on standard input and output that forwards tool
// calls to the Mivo app.
#include <unistd.h>

#include <csignal>

#include "server/request_loop.h"

int main() {
  // A reader that has gone must make writes fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  mivo::server::run(STDIN_FILENO);
  return 0;
}
