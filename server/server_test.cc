// End-to-end: the built mivo-mcp on real pipes, output compared byte for byte.
#include <gtest/gtest.h>

#include "testing/run_server.h"

namespace mivo::server {
namespace {

using testkit::runServer;

constexpr std::string_view kParseError =
    "{\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n";

TEST(RequestLoop, AnswersByteForByte) {
  const std::string parseError(kParseError);
  const struct {
    std::string_view name;
    std::string input, output;
  } cases[] = {
      {"ping", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n",
       "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      {"ids echoed",
       R"({"id":"a","method":"ping"})"
       "\n"
       R"({"id":1.5,"method":"ping"})"
       "\n"
       R"({"id":7.0,"method":"ping"})"
       "\n"
       R"({"id":[1,{"b":2,"a":1}],"method":"ping"})"
       "\n"
       R"({"id":null,"method":"ping"})"
       "\n",
       "{\"id\":\"a\",\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":1.5,\"jsonrpc\":\"2.0\","
       "\"result\":{}}\n"
       "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
       "{\"id\":[1,{\"a\":1,\"b\":2}],\"jsonrpc\":\"2.0\",\"result\":{}}\n"
       "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      {"not served",
       R"({"id":"a","method":"resources/list"})"
       "\n",
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found: resources/list\"},\"id\":\"a\","
       "\"jsonrpc\":\"2.0\"}\n"},
      {"case matters",
       R"({"id":2,"method":"Ping"})"
       "\n",
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found: "
       "Ping\"},\"id\":2,\"jsonrpc\":\"2.0\"}\n"},
      {"method text as received", "{\"id\":3,\"method\":\"a\\\"\\u00e9\\n/\"}\n",
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found: a\\\"\xC3\xA9\\n/\"},\"id\":3,"
       "\"jsonrpc\":\"2.0\"}\n"},
      {"not json", "{\"id\":1,\"method\":\"ping\"\n{'a':1}\n", parseError + parseError},
      {"not objects",
       "42\n\"ping\"\ntrue\nnull\n[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]\n",
       parseError + parseError + parseError + parseError + parseError},
      {"silent",
       "{}\n{\"id\":1}\n{\"id\":1,\"method\":5}\n{\"method\":\"ping\"}\n"
       "{\"method\":\"nope\"}\n{\"id\":3,\"method\":\"notifications/initialized\"}\n"
       "{\"method\":\"notifications/cancelled\"}\n\n \t \n\r\n",
       ""},
      {"notifications prefix is case-sensitive",
       R"({"id":4,"method":"Notifications/x"})"
       "\n",
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found: Notifications/x\"},\"id\":4,"
       "\"jsonrpc\":\"2.0\"}\n"},
      {"crlf and spaces", "\xC2\xA0 {\"id\":1,\"method\":\"ping\"}\t\r\n",
       "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      {"last line without line feed", "{\"id\":9,\"method\":\"ping\"}",
       "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      {"jsonrpc and params ignored",
       R"({"jsonrpc":"1.0","id":1,"method":"ping","params":[1]})"
       "\n"
       R"({"id":2,"method":"ping","params":"x"})"
       "\n",
       "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"
       "\n"},
      {"invalid utf-8 becomes U+FFFD", "{\"id\":\"\xFF\",\"method\":\"ping\"}\n",
       "{\"id\":\"\xEF\xBF\xBD\",\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      {"lone surrogate escape", "{\"id\":\"\\ud800\",\"method\":\"ping\"}\n", parseError},
      {"nul byte inside a line", std::string("{\"id\":1,\"method\":\"ping\"}\0\n", 26), parseError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runServer(c.input);
    EXPECT_EQ(run.out, c.output);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST(RequestLoop, PingIsThirtySevenBytes) {
  const auto run = runServer("{\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(run.out.size(), 37u);
}

TEST(RequestLoop, EmptyInputExitsAtOnce) {
  const auto run = runServer("");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
}

TEST(RequestLoop, HugeAndDeepLinesAreAnsweredAndTheLoopGoesOn) {
  const std::string deep = std::string(1000000, '[') + "\n";
  const std::string big =
      "{\"id\":1,\"method\":\"ping\",\"params\":{\"x\":\"" + std::string(20 << 20, 'y') + "\"}}\n";
  const auto run = runServer(deep + big + "{\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(run.out, std::string(kParseError) +
                         "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
                         "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(run.status, 0);
}

TEST(RequestLoop, EndsQuietlyWhenItsOutputIsClosed) {
  // The reader goes away after the first answer; the server must neither die
  // of SIGPIPE nor spin, and must still end when its input ends.
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "{\"id\":1,\"method\":\"ping\"}\n";
  testkit::ServerOptions options;
  options.closeOutputAfter = 1;
  const auto run = runServer(input, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace mivo::server
