// What an AI app is given to start mivo-mcp, in each of the forms AI apps
// read it in: a JSON object under "mcpServers", "servers" or
// "context_servers", an `mcp add` command line, or a TOML table. One table
// of styles serves `mivo-app connect`, its help, the manual page and the
// README's check that its snippets are this code's own output.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mivo::app {

// The server an AI app starts: `command` is mivo-mcp's absolute path, and
// `socket`, when the app must be told it, the value for MIVO_MCP_SOCKET.
// Both are UTF-8 (JSON and TOML hold nothing else).
struct Registration {
  std::string command;
  std::optional<std::string> socket;
};

// The name the server is registered under in every style.
inline constexpr std::string_view kServerName = "mivo";

struct RegistrationStyle {
  std::string_view name;  // what --style takes: "mcp-servers"
  // The files that hold it, or what to do with it: one line after "NAME: "
  // in the full listing.
  std::string_view where;
  // The text to paste, ending in a line feed.
  std::string (*render)(const Registration& registration);
};

// Every style, in the order `mivo-app connect` prints them.
std::span<const RegistrationStyle> registrationStyles();

// The style named `name`, or nullptr.
const RegistrationStyle* findRegistrationStyle(std::string_view name);

// Every style in turn, each as "NAME: WHERE", its text and an empty line
// between them: what `mivo-app connect` prints without --style.
std::string registrationListing(const Registration& registration);

// "mcp-servers, servers, ...": the styles' names, for help and errors.
std::string registrationStyleNames();

// `word` as one word of a POSIX shell command line: as it is when it holds
// only characters no shell treats specially, else in single quotes.
std::string shellWord(std::string_view word);

}  // namespace mivo::app
