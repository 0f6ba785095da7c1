/*
 * Runs the server program through Process and finish(), giving it input and collecting its output,
 * error and exit status.
 */
#include "testing/run_server.h"

namespace mivo::testkit {

std::string serverPath() { return MIVO_MCP_PATH; }

ServerRun runServer(const std::string& input, const ServerOptions& options) {
  Launch launch;
  launch.program = options.program.empty() ? serverPath() : options.program;
  // argv[0] defaults to the program path, which is always given and so is run as named.
  launch.argv = {options.argv0.value_or(launch.program)};
  launch.environment = options.environment;
  launch.nonBlocking = options.nonBlocking;
  Process server(launch);
  return finish(server, input, options.closeOutputAfter);
}

}  // namespace mivo::testkit
