#include "library/agent_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "library/agent_tool.h"

namespace mivo {
namespace {

TEST(AgentToolTest, HintsFollowTheExactName) {
  struct Case {
    const char* name;
    bool readOnly;
    bool openWorld;
  };
  const Case cases[] = {
      {"get_transcript", false, true},
      {"transcribe_file", false, false},
      {"search_library", true, false},
      {"Get_Transcript", true, false},
      {"TRANSCRIBE_FILE", true, false},
      {" get_transcript", true, false},
      {"transcribe_file ", true, false},
      {"get_transcripts", true, false},
      {"", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JSONValue listing = AgentTool{c.name, "t", "d", JSONValue::object({})}.listing();
    const JSONValue* annotations = listing.member("annotations");
    ASSERT_NE(annotations, nullptr);
    EXPECT_EQ(*annotations, JSONValue::object({
                                {"readOnlyHint", JSONValue::boolean(c.readOnly)},
                                {"openWorldHint", JSONValue::boolean(c.openWorld)},
                            }));
  }
}

TEST(AgentToolTest, ListingKeepsEveryMemberAndTheSchemaAsItIs) {
  const AgentTool empty{"x", "", "", JSONValue::null()};
  EXPECT_EQ(empty.listing().line(),
            "{\"annotations\":{\"openWorldHint\":false,\"readOnlyHint\":true},\"description\":\"\","
            "\"inputSchema\":null,\"name\":\"x\",\"title\":\"\"}\n");

  const JSONValue schema = *JSONValue::parse(R"({"b":[1,0.5,"a/b"],"a":{"z":null}})");
  const AgentTool tool{"get_note", "T", "D", schema};
  const JSONValue listing = tool.listing();
  ASSERT_NE(listing.member("inputSchema"), nullptr);
  std::string alone, inside;
  ASSERT_TRUE(schema.encode(alone, JSONValue::Slash::plain));
  ASSERT_TRUE(listing.member("inputSchema")->encode(inside, JSONValue::Slash::plain));
  EXPECT_EQ(inside, alone);
  EXPECT_EQ(tool.listing(), listing);
}

TEST(AgentToolsTest, CatalogueHoldsSevenDistinctToolsInOrder) {
  const std::vector<AgentTool>& tools = AgentTools::all();
  ASSERT_EQ(tools.size(), 7u);
  std::set<std::string> names;
  for (const AgentTool& tool : tools) names.insert(tool.name);
  EXPECT_EQ(names.size(), 7u);
  EXPECT_EQ(tools.front().name, "search_library");
  EXPECT_EQ(tools.back().name, "transcribe_file");
  // Built once: every access sees the same table.
  EXPECT_EQ(&AgentTools::all(), &tools);
}

TEST(AgentToolsTest, FindWalksTheSameTable) {
  for (const AgentTool& tool : AgentTools::all()) EXPECT_EQ(AgentTools::find(tool.name), &tool);
  for (const char* name : {"", "get", "Get_Note", "get_note ", "get_note\n", "tools/list"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(AgentTools::find(name), nullptr);
  }
}

TEST(AgentToolsTest, SearchAndListShareTheirFilterSchemas) {
  const JSONValue* search = AgentTools::find("search_library")->schema.member("properties");
  const JSONValue* recent = AgentTools::find("list_recent")->schema.member("properties");
  ASSERT_NE(search, nullptr);
  ASSERT_NE(recent, nullptr);
  for (const char* key : {"kinds", "limit", "after", "before"}) {
    SCOPED_TRACE(key);
    ASSERT_NE(search->member(key), nullptr);
    ASSERT_NE(recent->member(key), nullptr);
    EXPECT_EQ(*search->member(key), *recent->member(key));
  }
  const JSONValue* kinds = search->member("kinds")->member("items")->member("enum");
  ASSERT_NE(kinds, nullptr);
  JSONValue::Array expected;
  for (std::string_view kind : AgentTools::kinds())
    expected.push_back(JSONValue::string(std::string(kind)));
  EXPECT_EQ(*kinds, JSONValue::array(expected));
  EXPECT_EQ(std::vector<std::string_view>(AgentTools::kinds().begin(), AgentTools::kinds().end()),
            (std::vector<std::string_view>{"dictation", "note", "meeting", "transcript"}));
}

TEST(AgentToolsTest, ArgumentNamesAreTheSchemasPropertiesInWrittenOrder) {
  for (const AgentTool& tool : AgentTools::all()) {
    SCOPED_TRACE(tool.name);
    std::vector<std::string> properties;
    for (const auto& [key, value] : *tool.schema.member("properties")->objectValue())
      properties.push_back(key);
    const std::span<const std::string> names = AgentTools::argumentNames(tool.name);
    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, properties);
  }
  const std::span<const std::string> search = AgentTools::argumentNames("search_library");
  EXPECT_EQ(std::vector<std::string>(search.begin(), search.end()),
            (std::vector<std::string>{"query", "kinds", "limit", "after", "before"}));
  EXPECT_TRUE(AgentTools::argumentNames("Search_Library").empty());
}

TEST(AgentToolsTest, InstructionsKeepTheirArrows) {
  const std::string_view text = AgentTools::instructions();
  EXPECT_TRUE(isValidUtf8(text));
  EXPECT_EQ(text.size(), 534u);
  std::size_t characters = 0;
  for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(characters, 528u);
  std::size_t arrows = 0;
  for (std::size_t at = text.find("\xE2\x86\x92"); at != std::string_view::npos;
       at = text.find("\xE2\x86\x92", at + 1))
    ++arrows;
  EXPECT_EQ(arrows, 3u);
}

}  // namespace
}  // namespace mivo
