#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/commands/command.h"
#include "app/commands/default_paths.h"
#include "app/commands/socket_check.h"
#include "library/agent_wire.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

std::string variable(const std::map<std::string, std::string>& environment,
                     const std::string& name) {
  const auto found = environment.find(name);
  return found == environment.end() ? "" : found->second;
}

// The mistakes in the environment that send mivo-mcp somewhere else than
// the person meant: AI apps start it with the variables as written, and
// expand neither "~" nor "$".
std::vector<std::string> environmentWarnings(
    const std::map<std::string, std::string>& environment) {
  std::vector<std::string> warnings;
  const std::string socket = variable(environment, "MIVO_MCP_SOCKET");
  if (!socket.empty()) {
    if (socket.find('~') != std::string::npos)
      warnings.push_back(
          "MIVO_MCP_SOCKET holds a literal \"~\", which AI apps do not expand; write the "
          "full path");
    if (socket.find('$') != std::string::npos)
      warnings.push_back(
          "MIVO_MCP_SOCKET holds a \"$\", and AI apps do not expand variables; write the "
          "full path");
    if (!socket.starts_with('/') && warnings.empty())
      warnings.push_back(
          "MIVO_MCP_SOCKET is a relative path, which mivo-mcp takes from the folder the AI "
          "app starts it in; write the full path");
  }
  const auto home = environment.find("HOME");
  if (home == environment.end())
    warnings.push_back("HOME is not set, so the home folder comes from the password database");
  else if (!home->second.starts_with('/'))
    warnings.push_back("HOME is not an absolute path (\"" + home->second +
                       "\"), so the home folder comes from the password database");
  return warnings;
}

std::string socketWarning(const SocketCheck& check, const std::string& path) {
  using State = SocketCheck::State;
  switch (check.state) {
    case State::answering: return "";
    case State::silent: return "something took the connection on " + path + " but did not answer";
    case State::stale:
      return "a socket file is at " + path +
             " but no app of yours listens on it (one that ended without removing it); "
             "mivo-app serve replaces it";
    case State::missing:
      return "no app listens: there is no socket at " + path + "; start one with mivo-app serve";
    case State::notSocket:
      return path + " is not a socket; move it away or set MIVO_MCP_SOCKET to another path";
    case State::tooLong:
      return "the socket path is " + std::to_string(path.size()) + " bytes long, more than the " +
             std::to_string(AgentWire::kPathLimit) +
             " a socket address holds, so no app can listen there; choose a shorter "
             "MIVO_MCP_SOCKET";
  }
  return "";
}

}  // namespace

int statusCommand(const Command& command) {
  if (!command.operands.empty()) throw usageError("takes no arguments");
  const auto environment = AgentWire::currentEnvironment();
  const std::string path = AgentWire::socketPath(environment);
  const SocketCheck check = checkSocket(path);

  std::cout << "Socket: " << visibleText(path)
            << (variable(environment, "MIVO_MCP_SOCKET").empty() ? " (the default)"
                                                                 : " (from MIVO_MCP_SOCKET)")
            << "\n";
  std::string library = defaultLibraryPath(environment);
  if (check.app) {
    std::cout << "App: answering, process " << check.app->pid << ", version "
              << visibleText(check.app->version) << ", library " << visibleText(check.app->library)
              << "\n";
    library = check.app->library;
  } else if (check.state == SocketCheck::State::answering) {
    std::cout << "App: answering, without saying which app it is\n";
  } else {
    std::cout << "App: none answers\n";
  }

  std::vector<std::string> warnings = environmentWarnings(environment);
  if (const std::string warning = socketWarning(check, path); !warning.empty())
    warnings.push_back(warning);
  std::error_code error;
  if (std::filesystem::exists(library, error)) {
    ItemStore store(library);
    std::cout << "Settings in " << visibleText(library)
              << (check.app ? " (the library the app serves)" : " (the default library)") << "\n";
    printLibrarySettings(store);
    printKeptFolders(store);
    if (!store.integrations().access)
      warnings.push_back(
          "AI app access is off in " + library +
          ", so every tool call gets an error; mivo-app settings access on turns it on");
  } else {
    std::cout << "No library at " << visibleText(library) << " yet\n";
  }
  for (const std::string& warning : warnings)
    std::cout << "Warning: " << visibleText(warning) << "\n";
  return check.state == SocketCheck::State::answering ? 0 : 1;
}

}  // namespace mivo::app
