#include "server/initialize.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "server/globals.h"
#include "testing/run_server.h"

namespace mivo::server {
namespace {

std::string testdata(const std::string& name) {
  std::ifstream in(std::string(MIVO_TESTDATA) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every supported version is echoed; anything else, a number, a missing one
// or params that are not an object get the newest. A request without an id
// gets no line.
TEST(InitializeTest, AnswersMatchTheGoldenLines) {
  const std::string input = testdata("initialize.in.jsonl");
  const std::string expected = testdata("initialize.out.jsonl");
  ASSERT_FALSE(input.empty());
  ASSERT_FALSE(expected.empty());
  const testkit::ServerRun run = testkit::runServer(input);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(InitializeTest, ClientNameComesFromTitleThenName) {
  struct Case {
    const char* params;
    const char* name;  // nullptr: the name stays as it was
  };
  const Case cases[] = {
      {R"({"clientInfo":{"title":"Example App","name":"example"}})", "Example App"},
      {R"({"clientInfo":{"title":7,"name":"example"}})", "example"},
      {R"({"clientInfo":{"title":null,"name":"example"}})", "example"},
      {R"({"clientInfo":{"name":"example"}})", "example"},
      {R"({"clientInfo":{"title":" "}})", " "},
      {R"({"clientInfo":{"title":"Caf\u00e9 \u2192 ok"}})", "Caf\xC3\xA9 \xE2\x86\x92 ok"},
      {R"({"clientInfo":{"title":"","name":"example"}})", nullptr},
      {R"({"clientInfo":{"name":""}})", nullptr},
      {R"({"clientInfo":{"name":7}})", nullptr},
      {R"({"clientInfo":{}})", nullptr},
      {R"({"clientInfo":"example"})", nullptr},
      {R"({"clientInfo":[{"name":"example"}]})", nullptr},
      {R"({"name":"example","title":"Example App"})", nullptr},
      {R"({})", nullptr},
      {R"("example")", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    clientName = "Earlier client";
    const std::optional<JSONValue> params = JSONValue::parse(c.params);
    ASSERT_TRUE(params);
    // No id: nothing is written, but the name still changes.
    initialize(nullptr, *params);
    EXPECT_EQ(clientName, c.name ? c.name : "Earlier client");
  }
}

TEST(InitializeTest, LastAcceptedNameStays) {
  clientName = "An AI app";
  for (const char* params : {R"({"clientInfo":{"title":"First"}})",
                             R"({"clientInfo":{"title":"Second"}})", R"({"clientInfo":{}})"})
    initialize(nullptr, *JSONValue::parse(params));
  EXPECT_EQ(clientName, "Second");
}

}  // namespace
}  // namespace mivo::server
