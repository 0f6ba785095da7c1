#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "app/commands/command.h"
#include "app/commands/registration.h"
#include "library/agent_wire.h"
#include "library/platform_executable.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

namespace fs = std::filesystem;

// mivo-mcp beside this mivo-app: in the same folder once installed (bin/,
// where mivo-mcp is a link into its bundle), or in server/ beside app/ in a
// build tree. The installed link is named rather than the bundle inside, so
// that what an AI app is given outlives the next upgrade.
std::string serverPath() {
  const std::optional<std::string> self = Platform::executablePath();
  if (!self) throw Error("cannot tell where mivo-app is, so cannot find mivo-mcp beside it");
  const fs::path folder = fs::path(*self).parent_path();
  const fs::path candidates[] = {folder / "mivo-mcp",
                                 (folder / ".." / "server" / "mivo-mcp").lexically_normal()};
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate.string();
  }
  throw Error("mivo-mcp is not beside mivo-app: neither " + candidates[0].string() + " nor " +
              candidates[1].string() + " is there");
}

// MIVO_MCP_SOCKET's value for the AI app, when the socket this environment
// names is not the one mivo-mcp finds with nothing set. A relative path is
// made absolute here: the AI app starts mivo-mcp in a folder of its own.
std::optional<std::string> socketToGive(std::map<std::string, std::string> environment) {
  const std::string socket = AgentWire::socketPath(environment);
  environment.erase("MIVO_MCP_SOCKET");
  if (socket == AgentWire::socketPath(environment)) return std::nullopt;
  std::error_code error;
  const fs::path absolute = fs::absolute(socket, error);
  return error ? socket : absolute.string();
}

void requireUtf8(const std::string& text, const std::string& what) {
  if (!isValidUtf8(text))
    throw Error(what + " (" + visibleText(text) +
                ") is not UTF-8, which AI apps' settings cannot hold; move it to a path that is");
}

}  // namespace

int connectCommand(const Command& command) {
  if (!command.operands.empty()) throw usageError("takes no arguments");
  const RegistrationStyle* style = nullptr;
  if (const auto given = command.options.find("--style"); given != command.options.end()) {
    style = findRegistrationStyle(given->second);
    if (style == nullptr)
      throw usageError("no style \"" + visibleText(given->second) + "\"; the styles are " +
                       registrationStyleNames());
  }
  Registration registration{serverPath(), socketToGive(AgentWire::socketEnvironment())};
  requireUtf8(registration.command, "mivo-mcp's path");
  if (registration.socket) requireUtf8(*registration.socket, "the socket's path");
  std::cout << (style ? style->render(registration) : registrationListing(registration));
  return 0;
}

}  // namespace mivo::app
