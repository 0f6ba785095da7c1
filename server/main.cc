// mivo-mcp: an MCP server on standard input and output that forwards tool
// calls to the Mivo app.
#include <malloc.h>
#include <unistd.h>

#include <csignal>

#include "server/globals.h"
#include "server/request_loop.h"
#include "server/version_lookup.h"

int main(int argc, char** argv) {
  // A reader that has gone must make writes fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Replies of a few megabytes come and go with every call: keep their
  // memory in the process instead of mapping and faulting it in anew.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mivo::server::appVersion = mivo::server::currentVersion(argc, argv);
  mivo::server::run(STDIN_FILENO);
  return 0;
}
