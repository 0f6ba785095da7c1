#include "app/import/markdown_note.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/store/local_time.h"

namespace mivo::app {
namespace {

std::int64_t at(const char* timestamp) { return *parseTimestamp(timestamp); }

TEST(MarkdownNote, Table) {
  // What the rows hold of a note.
  struct Expected {
    std::string text, title;
    std::optional<std::int64_t> date;
    std::vector<std::string> tags, aliases, tasks;
  };
  const struct {
    const char* what;
    const char* content;
    Expected expected;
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
      {"what the notes app hides: no text, tag or task of it is kept",
       "# Plan %%#draft%%\n\nShip it. ^d1\n%%\n- [ ] hidden task\n%%\n"
       "```tasks\nnot done\n```\n- [ ] Send ==it== #go\n",
       {"# Plan \n\nShip it.\n\n- [ ] Send ==it== #go\n",
        "Plan",
        std::nullopt,
        {"go"},
        {},
        {"[ ] Send it #go"}}},
      {"created before date, whichever comes first",
       "---\ndate: 2027-01-05\ncreated: 2027-01-02 10:30\nupdated: 2027-03-01\n---\nx",
       {"x", "", at("2027-01-02 10:30"), {}, {}, {}}},
      {"a date with its zone",
       "---\ndate: 2027-03-01T08:00:00Z\n---\nx",
       {"x", "", at("2027-03-01T08:00:00Z"), {}, {}, {}}},
      {"updated is no date of writing",
       "---\nupdated: 2027-03-01\n---\nx",
       {"x", "", std::nullopt, {}, {}, {}}},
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
      {"YAML that does not parse is read one line a member",
       "---\ntitle: [oops\ntags: a\n---\n# Heading\nBody",
       {"# Heading\nBody", "[oops", std::nullopt, {"a"}, {}, {}}},
      {"a YAML escape that makes no character, read as written",
       "---\ntitle: \"a\\uD800\"\n---\nx",
       {"x", "a\\uD800", std::nullopt, {}, {}, {}}},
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

// Front matters as people and tools write them, and as YAML allows them:
// each row is the YAML between the two "---" lines, and what the note reads.
TEST(MarkdownNote, FrontMatterTable) {
  using Texts = std::vector<std::string>;
  const struct {
    const char* what;
    std::string yaml;
    const char* title;
    const char* date;  // as parseTimestamp() reads it, or none
    Texts tags, aliases;
  } cases[] = {
      {"a repeated key: the first wins",
       "title: a\ntitle: b\ntags: [x]\ntags: [y]",
       "a",
       nullptr,
       {"x"},
       {}},
      {"a repeated key of another shape first", "title: [x]\ntitle: b", "", nullptr, {}, {}},
      {"a quoted key", "\"title\": quoted\ntitle: plain", "quoted", nullptr, {}, {}},
      {"an explicit key", "? title\n: explicit", "explicit", nullptr, {}, {}},
      {"a key that is a list, then the member",
       "? [title]\n: no\ntitle: yes",
       "yes",
       nullptr,
       {},
       {}},
      {"a flow mapping", "{title: flow, tags: [a, b]}", "flow", nullptr, {"a", "b"}, {}},
      {"quotes and escapes",
       "title: 'it''s \"x\"'\naliases: \"tab\\there, \\u00e9\\x41\"",
       "it's \"x\"",
       nullptr,
       {},
       {"tab here", "éA"}},
      {"a literal block, its lines made one",
       "title: |\n  one\n  two\n",
       "one two",
       nullptr,
       {},
       {}},
      {"a folded block",
       "title: >-\n  folded\n  text\n\n  more",
       "folded text more",
       nullptr,
       {},
       {}},
      {"a plain scalar over lines",
       "title: plain\n  continued # comment",
       "plain continued",
       nullptr,
       {},
       {}},
      {"nulls and empty values are no text",
       "title: ~\ndate: null\ncreated:\nupdated: 2027-01-02\ntags: [a, ~, NULL, '', b]",
       "",
       nullptr,
       {"a", "b"},
       {}},
      {"a quoted or tagged null is a text",
       "title: \"null\"\naliases: !!str null",
       "null",
       nullptr,
       {},
       {"null"}},
      {"scalars that YAML would type are texts",
       "title: 2027-01-15\ndate: 2026-11-03 09:12\ntags: 2026\naliases: [true, 1.5]",
       "2027-01-15",
       "2026-11-03 09:12",
       {"2026"},
       {"true", "1.5"}},
      {"a date that is not first, after one that does not read",
       "date: [2027-01-01]\ncreated: soon\ndate: !!timestamp 2027-03-01",
       "",
       "2027-03-01",
       {},
       {}},
      {"collections under kept members are passed over",
       "title:\n  nested: map\ntags: [a, [b, [c]], {d: e}, f: g, h]",
       "",
       nullptr,
       {"a", "h"},
       {}},
      {"anchors and aliases",
       "defs:\n  t: &t Shared\n  l: &l [x, y, {z: w}]\n  m: &m {a: b}\ntitle: *t\ntags: *l\n"
       "aliases: [*t, *m, *l, &v own, *v]",
       "Shared",
       nullptr,
       {"x", "y"},
       {"Shared", "own"}},
      {"an alias names the latest anchor of its name",
       "a: &a one\ntitle: *a\nb: &a two\naliases: *a",
       "one",
       nullptr,
       {},
       {"two"}},
      {"an alias as a key", "k: &k title\n*k : via alias", "via alias", nullptr, {}, {}},
      {"an alias of a list in a list is passed over",
       "l: &l [a]\ntags: [*l, b]",
       "",
       nullptr,
       {"b"},
       {}},
      // YAML refused, and read one line a member.
      {"an alias that names no anchor, even under another member",
       "title: kept\nother: [*missing]",
       "kept",
       nullptr,
       {},
       {}},
      {"YAML that does not parse after the members",
       "title: kept\ntags: [a]\nother: [unclosed",
       "kept",
       nullptr,
       {"a"},
       {}},
      {"a quote left open to the end", "title: \"open\ntags: [a]", "\"open", nullptr, {"a"}, {}},
      {"a tab that indents", "title: a\n\ttags: b", "a", nullptr, {}, {}},
      {"a tab that separates", "title:\ta\tb", "a b", nullptr, {}, {}},
      {"a second document inside the front matter",
       "title: first\n--- second",
       "first",
       nullptr,
       {},
       {}},
      {"a byte-order mark", "\xEF\xBB\xBFtitle: marked", "marked", nullptr, {}, {}},
      {"bytes that are not UTF-8 are repaired",
       "title: caf\xE9\naliases: [\xFF]",
       "caf\xEF\xBF\xBD",
       nullptr,
       {},
       {"\xEF\xBF\xBD"}},
      {"an escape of half a character", "title: ok\nother: \"\\uDE00\"", "ok", nullptr, {}, {}},
      {"a character YAML does not allow", "title: bell \x07", "bell", nullptr, {}, {}},
      {"escapes of line breaks beyond ASCII",
       "title: \"a\\_b\\Lc\"",
       "a\xC2\xA0"
       "b\xE2\x80\xA8"
       "c",
       nullptr,
       {},
       {}},
      {"collections nested as deep as is read",
       "other: " + std::string(498, '[') + std::string(498, ']') + "\ntitle: deep",
       "deep",
       nullptr,
       {},
       {}},
      {"collections nested deeper",
       "other: " + std::string(499, '[') + std::string(499, ']') + "\ntitle: deep",
       "deep",
       nullptr,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MarkdownNote note = readMarkdownNote("---\n" + c.yaml + "\n---\nx");
    EXPECT_EQ(note.text, "x");
    EXPECT_EQ(note.title, c.title);
    EXPECT_EQ(note.date, c.date ? parseTimestamp(c.date) : std::nullopt);
    EXPECT_EQ(note.tags, c.tags);
    EXPECT_EQ(note.aliases, c.aliases);
  }
}

// What a note's front matter says of it beyond its title and tags: when it
// was written and changed, under the keys notes apps use, its properties,
// and what could not be read, as the note's faults.
TEST(MarkdownNote, DatesPropertiesAndFaults) {
  using Texts = std::vector<std::string>;
  const struct {
    const char* what;
    std::string yaml;
    const char* date;      // as parseTimestamp() reads it, or none
    const char* modified;  // the same
    Texts properties, faults;
    const char* title = "";
  } cases[] = {
      {"the usual spellings of created and modified",
       "Created: 2026-11-03 9:12\nLast Modified: Nov 30, 2026 at 4:05 PM",
       "2026-11-03 09:12",
       "2026-11-30 16:05",
       {},
       {}},
      {"created_at before date",
       "date: 2026-01-01\ncreated_at: 1793693520\nupdated_at: 2026-11-04T10:00:00+0100",
       "2026-11-03T09:12:00+01:00",
       "2026-11-04T10:00:00+01:00",
       {},
       {}},
      {"a link to a daily note", "created: \"[[2026-11-03]]\"", "2026-11-03", nullptr, {}, {}},
      {"properties in their order, lists joined, mappings passed over",
       "status: draft\ntitle: T\nattendees: [Anna Berg, Tom Lee]\ndue: 2026-12-20\n"
       "meta: {a: b}\nempty:\nrating: 4\nflag: true",
       nullptr,
       nullptr,
       {"status: draft", "attendees: Anna Berg, Tom Lee", "due: 2026-12-20", "rating: 4",
        "flag: true"},
       {},
       "T"},
      {"a date that is none is named, and kept as a property",
       "created: next tuesday\nmodified: 2026-11-30",
       nullptr,
       "2026-11-30",
       {"created: next tuesday"},
       {"created \"next tuesday\" is not a date"}},
      {"front matter YAML refuses, read as note apps read it",
       "title: Re: budget numbers\ndate: 03.11.2026\ntags:\n  - finance\n  - \"q4\"\n"
       "owner: Priya Nair\nnot a member\nattendees: [Anna, 'Tom']",
       "2026-11-03",
       nullptr,
       {"owner: Priya Nair", "attendees: Anna, Tom"},
       {"its front matter is not YAML (mapping values are not allowed in this context on line "
        "1), so it was read one \"key: value\" a line"},
       "Re: budget numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MarkdownNote note = readMarkdownNote("---\n" + c.yaml + "\n---\nx");
    EXPECT_EQ(note.title, c.title);
    EXPECT_EQ(note.date, c.date ? parseTimestamp(c.date) : std::nullopt);
    EXPECT_EQ(note.modified, c.modified ? parseTimestamp(c.modified) : std::nullopt);
    EXPECT_EQ(note.properties, c.properties);
    EXPECT_EQ(note.faults, c.faults);
  }
  const MarkdownNote lenient =
      readMarkdownNote("---\ntitle: Re: budget\ntags:\n  - finance\n  - \"q4\"\n---\nx");
  EXPECT_THAT(lenient.tags, testing::ElementsAre("finance", "q4"));
}

// Properties are bounded: a few short lines, whatever the front matter holds.
TEST(MarkdownNote, PropertiesAreBounded) {
  std::string yaml;
  for (int i = 0; i < 100; ++i) yaml += "p" + std::to_string(i) + ": v\n";
  EXPECT_EQ(readMarkdownNote("---\n" + yaml + "---\n").properties.size(), 64u);
  const std::string longValue(2000, 'a');
  const MarkdownNote note =
      readMarkdownNote("---\nlong: " + longValue + "\nlist: [" + std::string(300, 'b') + ", " +
                       std::string(300, 'c') + ", d]\n---\n");
  ASSERT_EQ(note.properties.size(), 2u);
  EXPECT_EQ(note.properties[0], "long: " + std::string(500, 'a') + "…");
  EXPECT_EQ(note.properties[1],
            "list: " + std::string(300, 'b') + ", " + std::string(198, 'c') + "…");
}

// What the note does not read is passed over without being held, and an
// alias repeats its anchor only within a bound: neither a long member nor a
// much used anchor makes the front matter's reading grow with it.
TEST(MarkdownNote, LargeFrontMatter) {
  // Past 64 KiB, the front matter is named and not read; the note is.
  std::string entries;
  for (int i = 0; i < 1 << 20; ++i) entries += "- a\n";
  const MarkdownNote huge =
      readMarkdownNote("---\ntitle: Large\nother:\n" + entries + "---\n# Heading\nBody\n");
  EXPECT_EQ(huge.title, "Heading");
  EXPECT_EQ(huge.text, "# Heading\nBody\n");
  EXPECT_THAT(huge.faults,
              testing::ElementsAre("its front matter of 4096 KiB is more than 64 KiB, so it was "
                                   "not read"));

  // Within it, aliases that repeat a large anchor give nothing once they
  // pass 1 MiB between them.
  std::string uses;
  for (int i = 0; i < 20; ++i) uses += "*big, ";
  const std::string big(std::size_t{60} << 10, 'b');
  const MarkdownNote note =
      readMarkdownNote("---\ntitle: Large\nbig: &big " + big + "\nword: &w word\nmore: [" + uses +
                       "*w]\ntags: [" + uses + "*w, *w, x]\n---\n");
  EXPECT_EQ(note.title, "Large");
  // "more" spends the bound on its aliases of the 60 KiB anchor: those of
  // the tags give nothing, while the small anchor still fits.
  EXPECT_THAT(note.tags, testing::ElementsAre("word", "x"));

  std::string words;
  for (int i = 0; i < 10000; ++i) words += "*w, ";
  EXPECT_THAT(readMarkdownNote("---\nw: &w word\naliases: [" + words + "*w]\n---\n").aliases,
              testing::ElementsAre("word"));
}

}  // namespace
}  // namespace mivo::app
