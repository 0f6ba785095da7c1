// End-to-end: the built mivo-mcp, with MIVO_MCP_SOCKET pointing at a fake app.
#include "server/tool_calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_app.h"
#include "testing/run_server.h"

namespace mivo::server {
namespace {

using testkit::FakeApp;
using testkit::runServer;
using testkit::ServerOptions;

constexpr std::string_view kNotListening =
    "Mivo did not answer. Either Mivo is not running on this Mac, or AI app access is switched "
    "off. Ask the person to open Mivo and turn on Settings \xE2\x86\x92 Integrations, then try "
    "again.";
constexpr std::string_view kBroken = "Mivo did not finish answering. Try again in a moment.";

std::string call(std::string_view id, std::string_view params) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(id) +
         ",\"method\":\"tools/call\",\"params\":" + std::string(params) + "}\n";
}

std::string toolResultLine(std::string_view id, std::string_view text, bool isError) {
  return "{\"id\":" + std::string(id) +
         ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"" + std::string(text) +
         "\",\"type\":\"text\"}],\"isError\":" + (isError ? "true" : "false") + "}}\n";
}

std::string unknownTool(std::string_view id) {
  return "{\"error\":{\"code\":-32602,\"message\":\"Unknown tool\"},\"id\":" + std::string(id) +
         ",\"jsonrpc\":\"2.0\"}\n";
}

std::string requestLine(std::string_view arguments, std::string_view tool,
                        std::string_view client = "An AI app") {
  return "{\"arguments\":" + std::string(arguments) + ",\"client\":\"" + std::string(client) +
         "\",\"tool\":\"" + std::string(tool) + "\"}\n";
}

const std::string kEmptyReply = "{\"text\":\"\",\"isError\":false}\n";

ServerOptions socketAt(const std::string& path) {
  ServerOptions options;
  options.environment["MIVO_MCP_SOCKET"] = path;
  return options;
}

TEST(ToolCalls, AnswersAndForwardsByteForByte) {
  const struct {
    const char* name;
    std::function<void(FakeApp&)> app;
    std::string input;
    std::string output;
    std::vector<std::string> received;  // the request lines the app got
  } cases[] = {
      {"empty reply; no arguments become {}; client before initialize",
       [](FakeApp& a) { a.replyWith(kEmptyReply); },
       call("5", R"({"name":"list_recent"})"),
       "{\"id\":5,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"\",\"type\":\"text\"}],"
       "\"isError\":false}}\n",
       {requestLine("{}", "list_recent")}},
      {"arguments pass through unchanged",
       [](FakeApp& a) { a.replyWith(kEmptyReply, 4); },
       call("1", R"({"name":"get_note","arguments":null})") +
           call("2", R"({"name":"get_note","arguments":[1]})") +
           call("3", R"({"name":"get_note","arguments":"x"})") +
           call("4", R"({"arguments":{"path":"/a b/c.m4a","n":2.50},"name":"transcribe_file"})"),
       toolResultLine("1", "", false) + toolResultLine("2", "", false) +
           toolResultLine("3", "", false) + toolResultLine("4", "", false),
       {requestLine("null", "get_note"), requestLine("[1]", "get_note"),
        requestLine("\"x\"", "get_note"),
        requestLine(R"({"n":2.5,"path":"\/a b\/c.m4a"})", "transcribe_file")}},
      {"the app's error reply is passed on",
       [](FakeApp& a) { a.replyWith("{\"isError\":true,\"text\":\"Notes are off.\"}\n"); },
       call("\"n\"", R"({"name":"get_note","arguments":{"id":"7"}})"),
       toolResultLine("\"n\"", "Notes are off.", true),
       {requestLine(R"({"id":"7"})", "get_note")}},
      {"reply text reaches standard output with plain slashes",
       [](FakeApp& a) { a.replyWith("{\"text\":\"a\\/b \\u2192\\n\",\"isError\":false}\n"); },
       call("1", R"({"name":"search_library","arguments":{"query":"q"}})"),
       toolResultLine("1", "a/b \xE2\x86\x92\\n", false),
       {requestLine(R"({"query":"q"})", "search_library")}},
      {"client named by initialize",
       [](FakeApp& a) { a.replyWith(kEmptyReply); },
       "{\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"clientInfo\":"
       "{\"name\":\"Example/App\"}}}\n" +
           call("1", R"({"name":"list_recent"})"),
       toolResultLine("1", "", false),
       {requestLine("{}", "list_recent", "Example\\/App")}},
      {"unknown tools: the app is not contacted",
       [](FakeApp& a) { a.replyWith(kEmptyReply, 6); },
       call("1", "{}") + call("2", R"({"name":42})") + call("3", R"({"name":"List_Recent"})") +
           call("4", R"({"name":"nope"})") + call("5", R"(["list_recent"])") +
           call("6", R"({"name":null,"arguments":{}})"),
       unknownTool("1") + unknownTool("2") + unknownTool("3") + unknownTool("4") +
           unknownTool("5") + unknownTool("6"),
       {}},
      {"no id: no answer and no connection",
       [](FakeApp& a) { a.replyWith(kEmptyReply); },
       "{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":\"list_recent\"}}\n",
       "",
       {}},
      {"nothing listening",
       [](FakeApp& a) { a.stopListening(); },
       call("1", R"({"name":"list_recent"})"),
       toolResultLine("1", kNotListening, true),
       {}},
      {"the app closes without a reply",
       [](FakeApp& a) { a.closeWithoutReply(); },
       call("1", R"({"name":"list_recent"})"),
       toolResultLine("1", kBroken, true),
       {requestLine("{}", "list_recent")}},
      {"the app's line is not a reply",
       [](FakeApp& a) { a.replyWith("{\"text\":\"hi\"}\n"); },
       call("1", R"({"name":"list_recent"})"),
       toolResultLine("1", kBroken, true),
       {requestLine("{}", "list_recent")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    c.app(app);
    const auto run = runServer(c.input, socketAt(app.path()));
    EXPECT_EQ(run.out, c.output);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(app.received(), c.received);
  }
}

TEST(ToolCalls, NoSocketFileGivesTheNotListeningText) {
  FakeApp app;
  const auto run = runServer(call("1", R"({"name":"list_recent"})"), socketAt(app.missingPath()));
  EXPECT_EQ(run.out, toolResultLine("1", kNotListening, true));
}

TEST(ToolCalls, DefaultSocketIsUnderTheHomeFolder) {
  FakeApp app(".local/share/Mivo/agent.sock");
  app.replyWith("{\"text\":\"found\",\"isError\":false}\n");
  ServerOptions options;
  options.environment["MIVO_MCP_SOCKET"] = std::nullopt;
  options.environment["HOME"] = app.folder();
  const auto run = runServer(call("1", R"({"name":"list_recent"})"), options);
  EXPECT_EQ(run.out, toolResultLine("1", "found", false));
}

TEST(ToolCalls, LongReplyArrivesWhole) {
  const std::string text(3000000, 'x');
  FakeApp app;
  app.replyWith("{\"isError\":false,\"text\":\"" + text + "\\/\"}\n");
  const auto run = runServer(call("1", R"({"name":"get_meeting"})"), socketAt(app.path()));
  EXPECT_TRUE(run.out == toolResultLine("1", text + "/", false)) << run.out.size() << " bytes";
}

TEST(ToolCalls, LongLinesPassThroughNonBlockingInputAndOutput) {
  // Both lines are many times what a pipe holds, so the server meets an empty
  // input and a full output again and again: each is a wait, not an end.
  const std::string query(8000000, 'q');
  const std::string text(3000000, 'x');
  FakeApp app;
  app.replyWith("{\"isError\":false,\"text\":\"" + text + "\"}\n");
  ServerOptions options = socketAt(app.path());
  options.nonBlocking = true;
  const auto run =
      runServer(call("1", R"({"name":"search_library","arguments":{"query":")" + query + "\"}}") +
                    call("2", R"({"name":"nope"})"),
                options);
  EXPECT_TRUE(run.out == toolResultLine("1", text, false) + unknownTool("2"))
      << run.out.size() << " bytes";
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> received = app.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0] == requestLine("{\"query\":\"" + query + "\"}", "search_library"))
      << received[0].size() << " bytes";
}

}  // namespace
}  // namespace mivo::server
