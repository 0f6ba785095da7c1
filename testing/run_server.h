// Test support: runs the built mivo-mcp as a child process on real pipes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/process.h"

namespace mivo::testkit {

using ServerRun = ProcessRun;

struct ServerOptions {
  // Variables set (or, with nullopt, removed) on top of this process's
  // environment.
  std::map<std::string, std::optional<std::string>> environment;
  // The program path to run and argv[0]; the built mivo-mcp by default.
  std::string program;
  std::optional<std::string> argv0;
  // When set, the child's standard output is closed after this many bytes
  // have been read from it.
  std::optional<std::size_t> closeOutputAfter;
  // Gives the child a non-blocking standard input and output, as a parent
  // that shares its own descriptors may.
  bool nonBlocking = false;
};

// Writes `input` to the server's standard input, closes it, and gathers
// everything the server writes until it exits.
ServerRun runServer(const std::string& input, const ServerOptions& options = {});

// The path of the built mivo-mcp.
std::string serverPath();

}  // namespace mivo::testkit
