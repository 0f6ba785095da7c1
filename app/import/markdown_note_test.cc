#include "app/import/markdown_note.h"

#include <gtest/gtest.h>

#include "app/store/local_time.h"

namespace mivo::app {
namespace {

std::int64_t at(const char* timestamp) { return *parseTimestamp(timestamp); }

TEST(MarkdownNote, Table) {
  const struct {
    const char* what;
    const char* content;
    MarkdownNote expected;
  } cases[] = {
      {"front matter as note apps write it",
       "---\ntitle: Q1 2027 budget planning\ndate: 2027-01-15\ntags: [finance, \"#planning\"]\n"
       "aliases:\n  - Q1 budget\n  - Budget 2027\ncssclasses: wide\n---\n\n"
       "# Budget\n\nNumbers for #finance and #q1/draft.\n\n- [ ] Send the numbers\n"
       "- [x] Book the **room**\n- an item\n",
       {"# Budget\n\nNumbers for #finance and #q1/draft.\n\n- [ ] Send the numbers\n"
        "- [x] Book the **room**\n- an item\n",
        "Q1 2027 budget planning",
        at("2027-01-15"),
        {"finance", "planning", "q1/draft"},
        {"Q1 budget", "Budget 2027"},
        {"[ ] Send the numbers", "[x] Book the room"}}},
      {"lists as texts, a closing \"...\", line ends of two bytes",
       "---\r\ntags: \"#a, b  c,,#d\"\r\naliases: One, Two three\r\n...  \r\nBody\r\n",
       {"Body\r\n", "", std::nullopt, {"a", "b", "c", "d"}, {"One", "Two three"}, {}}},
      {"the first of date, created and updated that reads as a date",
       "---\ndate: someday\ncreated: 2027-01-02 10:30\nupdated: 2027-03-01\n---\nx",
       {"x", "", at("2027-01-02 10:30"), {}, {}, {}}},
      {"a date with its zone",
       "---\nupdated: 2027-03-01T08:00:00Z\n---\nx",
       {"x", "", at("2027-03-01T08:00:00Z"), {}, {}, {}}},
      {"the front matter's title before the heading's",
       "---\ntitle: From front matter\n---\n# From heading",
       {"# From heading", "From front matter", std::nullopt, {}, {}, {}}},
      {"the first level 1 heading, without its Markdown",
       "Intro\n## Two\n# The *real* [[Page|one]]\n# Later",
       {"Intro\n## Two\n# The *real* [[Page|one]]\n# Later",
        "The real one",
        std::nullopt,
        {},
        {},
        {}}},
      {"members of other shapes are passed over",
       "---\ntitle: [a, b]\ndate: [2027-01-01]\ntags: {a: b}\naliases: [[x], y]\n---\nx",
       {"x", "", std::nullopt, {}, {"y"}, {}}},
      {"YAML that does not parse is dropped all the same",
       "---\ntitle: [oops\ntags: a\n---\n# Heading\nBody",
       {"# Heading\nBody", "Heading", std::nullopt, {}, {}, {}}},
      {"a YAML escape that makes no character",
       "---\ntitle: \"a\\uD800\"\n---\nx",
       {"x", "", std::nullopt, {}, {}, {}}},
      {"YAML that is not a mapping", "---\n- a\n- b\n---\nx", {"x", "", std::nullopt, {}, {}, {}}},
      {"no closing line: no front matter",
       "---\ntitle: x\n",
       {"---\ntitle: x\n", "", std::nullopt, {}, {}, {}}},
      {"front matter only after the first line",
       "\n---\ntitle: x\n---\n",
       {"\n---\ntitle: x\n---\n", "", std::nullopt, {}, {}, {}}},
      {"front matter and nothing else",
       "---\ntitle: Only\n---\n",
       {"", "Only", std::nullopt, {}, {}, {}}},
      {"#tags: once each in any case, not in code or links, not only digits",
       "---\ntags: Finance\n---\n#finance starts, then #Plan and #plan, #123, a#b, `#code`, "
       "[[#Heading]], [#linked](u), #nested/tag-x_y, #café, #end. and (#inparens)\n\n"
       "```\n#in-code-block\n```\n## Heading #h\n- [ ] task #t",
       {"#finance starts, then #Plan and #plan, #123, a#b, `#code`, [[#Heading]], [#linked](u), "
        "#nested/tag-x_y, #café, #end. and (#inparens)\n\n```\n#in-code-block\n```\n"
        "## Heading #h\n- [ ] task #t",
        "",
        std::nullopt,
        {"Finance", "Plan", "linked", "nested/tag-x_y", "café", "end", "h", "t"},
        {},
        {"[ ] task #t"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MarkdownNote note = readMarkdownNote(c.content);
    EXPECT_EQ(note.text, c.expected.text);
    EXPECT_EQ(note.title, c.expected.title);
    EXPECT_EQ(note.date, c.expected.date);
    EXPECT_EQ(note.tags, c.expected.tags);
    EXPECT_EQ(note.aliases, c.expected.aliases);
    EXPECT_EQ(note.tasks, c.expected.tasks);
  }
}

}  // namespace
}  // namespace mivo::app
