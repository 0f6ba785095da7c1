#include "app/commands/registration.h"

#include <algorithm>
#include <cstdio>

#include "library/json_value.h"

namespace mivo::app {
namespace {

constexpr std::string_view kSocketVariable = "MIVO_MCP_SOCKET";

std::string jsonString(std::string_view text) {
  std::string out;
  JSONValue::encodeString(out, text, JSONValue::Slash::plain);
  return out;
}

// A TOML basic string. TOML refuses DEL and the C0 controls other than tab
// unescaped, where JSON lets DEL through, so it has its own writer.
std::string tomlString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04X", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The server's object, its members one a line at `indent`: `first` (the
// "type" or "source" some styles want), then command, args and, only when
// the socket is not the default, env.
std::string serverObject(const Registration& registration, std::string_view first,
                         std::string_view indent) {
  std::string out = "{\n";
  if (!first.empty()) out += std::string(indent) + std::string(first) + ",\n";
  out += std::string(indent) + "\"command\": " + jsonString(registration.command) + ",\n";
  out += std::string(indent) + "\"args\": []";
  if (registration.socket)
    out += ",\n" + std::string(indent) + "\"env\": { " + jsonString(kSocketVariable) + ": " +
           jsonString(*registration.socket) + " }";
  return out + "\n";
}

// {"KEY": {"mivo": {...}}}, two spaces a level.
std::string jsonStyle(const Registration& registration, std::string_view key,
                      std::string_view first) {
  return "{\n  " + jsonString(key) + ": {\n    " + jsonString(kServerName) + ": " +
         serverObject(registration, first, "      ") + "    }\n  }\n}\n";
}

std::string mcpServers(const Registration& registration) {
  return jsonStyle(registration, "mcpServers", "");
}

std::string servers(const Registration& registration) {
  return jsonStyle(registration, "servers", "\"type\": \"stdio\"");
}

std::string contextServers(const Registration& registration) {
  return jsonStyle(registration, "context_servers", "\"source\": \"custom\"");
}

// Both assistants take the name, then options, then the command after "--".
std::string mcpAdd(const Registration& registration) {
  std::string options;
  if (registration.socket)
    options = " --env " + shellWord(std::string(kSocketVariable) + "=" + *registration.socket);
  const std::string command = " -- " + shellWord(registration.command) + "\n";
  return "claude mcp add " + std::string(kServerName) + " --scope user" + options + command +
         "codex mcp add " + std::string(kServerName) + options + command;
}

std::string toml(const Registration& registration) {
  std::string out = "[mcp_servers." + std::string(kServerName) +
                    "]\ncommand = " + tomlString(registration.command) + "\nargs = []\n";
  if (registration.socket)
    out += "env = { " + std::string(kSocketVariable) + " = " + tomlString(*registration.socket) +
           " }\n";
  return out;
}

constexpr RegistrationStyle kStyles[] = {
    {"mcp-servers", "~/.config/Claude/claude_desktop_config.json, a project's .mcp.json",
     mcpServers},
    {"servers", ".vscode/mcp.json, or ~/.config/Code/User/mcp.json for every folder", servers},
    {"context-servers", "~/.config/zed/settings.json", contextServers},
    {"mcp-add", "run one, for Claude Code or for Codex", mcpAdd},
    {"toml", "~/.codex/config.toml, or a project's .codex/config.toml", toml},
};

}  // namespace

std::span<const RegistrationStyle> registrationStyles() { return kStyles; }

const RegistrationStyle* findRegistrationStyle(std::string_view name) {
  const auto found =
      std::find_if(std::begin(kStyles), std::end(kStyles),
                   [&](const RegistrationStyle& style) { return style.name == name; });
  return found == std::end(kStyles) ? nullptr : found;
}

std::string registrationListing(const Registration& registration) {
  std::string out;
  for (const RegistrationStyle& style : kStyles)
    out += (out.empty() ? "" : "\n") + std::string(style.name) + ": " + std::string(style.where) +
           "\n" + style.render(registration);
  return out;
}

std::string registrationStyleNames() {
  std::string names;
  for (const RegistrationStyle& style : kStyles)
    names += (names.empty() ? "" : ", ") + std::string(style.name);
  return names;
}

std::string shellWord(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace mivo::app
