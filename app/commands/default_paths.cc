#include "app/commands/default_paths.h"

#include "library/agent_wire.h"

namespace mivo::app {
namespace {

// `name` in the folder the variable names when that is an absolute path,
// else in the home folder's `underHome`.
std::string pathIn(const std::map<std::string, std::string>& environment, const char* variable,
                   const char* underHome, const char* name) {
  const auto folder = environment.find(variable);
  if (folder != environment.end() && folder->second.starts_with('/'))
    return folder->second + "/" + name;
  return AgentWire::homeFolder(environment) + underHome + "/" + name;
}

}  // namespace

std::string defaultLibraryPath(const std::map<std::string, std::string>& environment) {
  return pathIn(environment, "XDG_DATA_HOME", "/.local/share", "Mivo/library.sqlite");
}

std::string defaultLogPath(const std::map<std::string, std::string>& environment) {
  return pathIn(environment, "XDG_STATE_HOME", "/.local/state", "Mivo/mivo-app.log");
}

std::string defaultRecoveryPath(const std::map<std::string, std::string>& environment) {
  return pathIn(environment, "XDG_STATE_HOME", "/.local/state", "Mivo/unsaved-results.jsonl");
}

}  // namespace mivo::app
