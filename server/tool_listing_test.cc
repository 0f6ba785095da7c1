#include "server/tool_listing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "library/agent_tools.h"
#include "testing/run_server.h"

namespace mivo::server {
namespace {

// The answer to a tools/list with id 2, written out by hand from the
// catalogue's texts.
std::string goldenListing() {
  std::ifstream in(std::string(MIVO_TESTDATA) + "/tools_list.jsonl", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ToolListingTest, AnswerMatchesTheGoldenLine) {
  const std::string golden = goldenListing();
  ASSERT_FALSE(golden.empty());
  const std::string request = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  const testkit::ServerRun run = testkit::runServer(request + "\n");
  EXPECT_EQ(run.out, golden);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  // Element i is the listing of catalogue tool i.
  const std::optional<JSONValue> answer = JSONValue::parse(golden);
  ASSERT_TRUE(answer);
  const JSONValue* tools = answer->member("result")->member("tools");
  ASSERT_NE(tools, nullptr);
  ASSERT_NE(tools->arrayValue(), nullptr);
  ASSERT_EQ(tools->arrayValue()->size(), AgentTools::all().size());
  for (std::size_t i = 0; i < AgentTools::all().size(); ++i)
    EXPECT_EQ((*tools->arrayValue())[i], AgentTools::all()[i].listing()) << i;
}

TEST(ToolListingTest, ParamsAndInitializeChangeNothing) {
  const std::string golden = goldenListing();
  const testkit::ServerRun run = testkit::runServer(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"abc"}}
{"jsonrpc":"2.0","id":2,"method":"tools/list","params":"abc"}
{"jsonrpc":"2.0","id":2,"method":"tools/list","params":[1,2]}
{"jsonrpc":"2.0","method":"tools/list"}
{"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"x"}}}
{"jsonrpc":"2.0","id":2,"method":"tools/list"}
)");
  EXPECT_EQ(run.out, golden + golden + golden + golden);
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace mivo::server
