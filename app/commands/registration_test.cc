// The registration in every style, read back by a JSON reader; mivo-app
// connect run as built; and the README's snippets held to this code's output.
#include "app/commands/registration.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "library/json_value.h"
#include "testing/process.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

using ::testing::HasSubstr;
using testkit::AppRun;
using testkit::runApp;
using testkit::TempFolder;
using Environment = std::map<std::string, std::optional<std::string>>;

// A path with what quoting gets wrong: spaces, quotes of both kinds, a
// backslash, a dollar, a DEL and a letter outside ASCII.
const std::string kAwkwardPath = "/home/me/it's \"odd\" \\ $HOME \x7f dir/\xc3\xa9/mivo-mcp";

// What a JSON style gives the AI app: the server under its key and name.
const JSONValue* serverIn(const JSONValue& document, std::string_view key) {
  const JSONValue* servers = document.member(key);
  return servers ? servers->member(kServerName) : nullptr;
}

TEST(Registration, JsonStylesReadBackAsTheServerAndItsSocket) {
  const struct {
    std::string_view style, key, extraMember, extraValue;
  } styles[] = {
      {"mcp-servers", "mcpServers", "", ""},
      {"servers", "servers", "type", "stdio"},
      {"context-servers", "context_servers", "source", "custom"},
  };
  const Registration registrations[] = {
      {"/usr/bin/mivo-mcp", std::nullopt},
      {kAwkwardPath, "/run/user/1000/mivo \"x\"/agent.sock"},
  };
  for (const auto& s : styles) {
    for (const Registration& registration : registrations) {
      SCOPED_TRACE(std::string(s.style) + " " + registration.command);
      const RegistrationStyle* style = findRegistrationStyle(s.style);
      ASSERT_NE(style, nullptr);
      const std::string text = style->render(registration);
      const std::optional<JSONValue> document = JSONValue::parse(text);
      ASSERT_TRUE(document) << text;
      const JSONValue* server = serverIn(*document, s.key);
      ASSERT_NE(server, nullptr) << text;
      EXPECT_EQ(server->member("command")->stringValue(), registration.command);
      EXPECT_EQ(*server->member("args"), JSONValue::array({}));
      if (!s.extraMember.empty()) {
        EXPECT_EQ(server->member(s.extraMember)->stringValue(), s.extraValue) << text;
      }
      const JSONValue* env = server->member("env");
      if (registration.socket) {
        ASSERT_NE(env, nullptr) << text;
        EXPECT_EQ(env->member("MIVO_MCP_SOCKET")->stringValue(), *registration.socket);
      } else {
        EXPECT_EQ(env, nullptr) << "env is left out with the default socket:\n" << text;
      }
    }
  }
}

TEST(Registration, CommandLinesAndTomlQuoteWhatNeedsIt) {
  const Registration plain{"/usr/bin/mivo-mcp", std::nullopt};
  const Registration awkward{"/opt/My Apps/mivo-mcp", "/tmp/it's/agent.sock"};
  const RegistrationStyle* mcpAdd = findRegistrationStyle("mcp-add");
  const RegistrationStyle* toml = findRegistrationStyle("toml");
  ASSERT_TRUE(mcpAdd && toml);
  EXPECT_EQ(mcpAdd->render(plain),
            "claude mcp add mivo --scope user -- /usr/bin/mivo-mcp\n"
            "codex mcp add mivo -- /usr/bin/mivo-mcp\n");
  EXPECT_EQ(mcpAdd->render(awkward),
            "claude mcp add mivo --scope user --env 'MIVO_MCP_SOCKET=/tmp/it'\\''s/agent.sock' "
            "-- '/opt/My Apps/mivo-mcp'\n"
            "codex mcp add mivo --env 'MIVO_MCP_SOCKET=/tmp/it'\\''s/agent.sock' -- "
            "'/opt/My Apps/mivo-mcp'\n");
  EXPECT_EQ(toml->render({kAwkwardPath, "/tmp/a\tb/agent.sock"}),
            "[mcp_servers.mivo]\n"
            "command = \"/home/me/it's \\\"odd\\\" \\\\ $HOME \\u007F dir/\xc3\xa9/mivo-mcp\"\n"
            "args = []\n"
            "env = { MIVO_MCP_SOCKET = \"/tmp/a\\tb/agent.sock\" }\n");
  const struct {
    std::string_view word, expected;
  } words[] = {
      {"/usr/bin/mivo-mcp", "/usr/bin/mivo-mcp"},
      {"KEY=a:b,c@d%e+f", "KEY=a:b,c@d%e+f"},
      {"", "''"},
      {"a b", "'a b'"},
      {"$HOME", "'$HOME'"},
      {"it's", "'it'\\''s'"},
      {"~/x", "'~/x'"},
      {"a*b", "'a*b'"},
  };
  for (const auto& w : words) EXPECT_EQ(shellWord(w.word), w.expected) << w.word;
}

// The path of mivo-mcp that mivo-app finds beside itself in the build tree.
std::string builtServer() {
  return std::filesystem::path(MIVO_MCP_PATH).lexically_normal().string();
}

TEST(Connect, NamesTheBuiltServerAndTheSocketOnlyWhenNotTheDefault) {
  TempFolder home;
  const std::string defaultSocket = home.path() + "/.local/share/Mivo/agent.sock";
  const std::string relative = "run/agent.sock";
  const struct {
    std::string label;
    std::optional<std::string> socket;  // MIVO_MCP_SOCKET
    std::optional<std::string> expected;
  } cases[] = {
      {"unset", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"the default written out", defaultSocket, std::nullopt},
      {"another", "/tmp/elsewhere/agent.sock", "/tmp/elsewhere/agent.sock"},
      {"relative", relative, (std::filesystem::current_path() / relative).string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Environment environment = {{"HOME", home.path()}, {"MIVO_MCP_SOCKET", c.socket}};
    const AppRun run = runApp({"connect", "--style", "mcp-servers"}, "", environment);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, findRegistrationStyle("mcp-servers")->render({builtServer(), c.expected}));
  }
  const Environment environment = {{"HOME", home.path()}, {"MIVO_MCP_SOCKET", std::nullopt}};
  const AppRun all = runApp({"connect"}, "", environment);
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, registrationListing({builtServer(), std::nullopt}));
  const AppRun wrong = runApp({"connect", "--style", "yaml"}, "", environment);
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_THAT(wrong.err, HasSubstr("no style \"yaml\"; the styles are mcp-servers, servers"));
}

// The README shows what connect prints for an installed /usr/bin/mivo-mcp
// and the default socket, and the "mcpServers" style with a socket of its
// own: each must be this code's output, byte for byte.
TEST(Connect, ReadmeSnippetsAreTheCommandsOwnOutput) {
  std::ifstream in(std::string(MIVO_SOURCE_DIR) + "/README.md");
  const std::string readme(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(readme.empty());
  EXPECT_THAT(readme,
              HasSubstr("```\n$ mivo-app connect\n" +
                        registrationListing({"/usr/bin/mivo-mcp", std::nullopt}) + "```\n"));
  EXPECT_THAT(
      readme,
      HasSubstr("```json\n" +
                findRegistrationStyle("mcp-servers")
                    ->render({"/home/me/.local/bin/mivo-mcp", "/run/user/1000/mivo/agent.sock"}) +
                "```\n"));
}

}  // namespace
}  // namespace mivo::app
