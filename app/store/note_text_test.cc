#include "app/store/note_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "library/utf8.h"

namespace mivo::app {
namespace {

using ::testing::ElementsAre;

TEST(NoteText, Table) {
  const struct {
    std::string markdown;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"# Plans\r\n\r\nSome *text*.\r\n", "Plans; Some text."},
      {"## Closed heading ##\n###### six\n####### seven", "Closed heading; six; ####### seven"},
      {"#hashtag stays", "#hashtag stays"},
      {"Title\n=====\nSub\n---", "Title; Sub"},
      {"one line\nand the next", "one line and the next"},
      {"- one\n* two\n+ three\n1. four\n12) five\n- [ ] open\n- [x] done",
       "one; two; three; four; five; open; done"},
      {"> quoted\n> > nested - list\n>\n> - item", "quoted; nested - list; item"},
      {"**bold**, __strong__, *em*, _em_, ~~gone~~ and ***both***",
       "bold, strong, em, em, gone and both"},
      {"snake_case and 5*3 and a * b and ~5 min", "snake_case and 5*3 and a * b and ~5 min"},
      {"Use `code` and ``a ` b`` and ` spaced ` and `open",
       "Use code and a ` b and spaced and `open"},
      {"```cpp\nint *p = a_b;\n\n  # not a heading\n```\nafter",
       "int *p = a_b; # not a heading; after"},
      {"~~~\n```\nstill code\n~~~", "```; still code"},
      {"[the site](https://example.com \"t\") and ![a cat](cat.png)", "the site and a cat"},
      {"[*nested* `x`](u) and [ref][1] and [plain] and [x](y\n\n[1]: https://example.com",
       "nested x and ref and [plain] and [x](y"},
      {"<https://example.com/a?b> <mailto:a@b.c> <b>bold</b> <!-- c --> <br/> a < b > c",
       "https://example.com/a?b mailto:a@b.c bold a < b > c"},
      {"<div>\nhidden\n</div>\n\nshown", "shown"},
      {"***\n* * *\n___\ntext\n---", "text"},
      {"| Name | Role |\n|:-----|-----:|\n| **Anna** | `lead` |\n| Tom | |\n\nafter | pipe",
       "Name \xC2\xB7 Role; Anna \xC2\xB7 lead; Tom; after | pipe"},
      {"| | b |\n|---|---|\n| | |\n| c | |", "b; c"},
      {"\\*not em\\* and \\_x\\_ and C:\\path", "*not em* and _x_ and C:\\path"},
      {"  lots   of \t spaces  ", "lots of spaces"},
      {"See [[Page]], [[Page|the label]] and [[Page#Part|part]].", "See Page, the label and part."},
      {"Chart: ![[chart.png]] and ![[Note#Part|x]]!", "Chart: and !"},
      {"Wow! ![x](y) !! ![ ![[open and ! [[", "Wow! x !! ![ ![[open and ! [["},
      {"A &amp; B &#x41;&#66; &nbsp;&copy; &#0; &#xD800; &bogus;",
       "A & B AB \xC2\xA9 \xEF\xBF\xBD \xEF\xBF\xBD &bogus;"},
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markdown);
    EXPECT_EQ(noteText(c.markdown), c.expected);
  }
}

// A notes app's own marks: what it hides is left out, what it draws is
// its words.
TEST(NoteText, ANotesAppsMarksAreTheirWords) {
  const struct {
    std::string markdown;
    const char* text;    // noteText()
    const char* hidden;  // withoutHiddenText()
  } cases[] = {
      {"The ==key decision== is ==final==.", "The key decision is final.",
       "The ==key decision== is ==final==."},
      {"a == b, ==open and == x ==, `==code==`",
       "a == b, ==open and == x ==, ==code==", "a == b, ==open and == x ==, `==code==`"},
      {"Title\n=====\n", "Title", "Title\n=====\n"},
      {"> [!tip] Book early\n> Flights are cheaper.", "Book early Flights are cheaper.",
       "> [!tip] Book early\n> Flights are cheaper."},
      {"> [!warning]- \n> Careful.", "Warning Careful.", "> [!warning]- \n> Careful."},
      {"> [!x y] not a callout", "[!x y] not a callout", "> [!x y] not a callout"},
      {"We ship in May. ^decision-1\nNext line ^ok\n\n^table-id\nx^2 and `^code`",
       "We ship in May. Next line; x^2 and ^code",
       "We ship in May.\nNext line\n\n\nx^2 and `^code`"},
      {"See [[Budget#Open points]], [[#Risks]], [[Plan#^abc]] and [[Page#Part|part]].",
       "See Budget > Open points, Risks, Plan and part.",
       "See [[Budget#Open points]], [[#Risks]], [[Plan#^abc]] and [[Page#Part|part]]."},
      {"Shown %%hidden%% too. %%a%%b%%c%%", "Shown too. b", "Shown  too. b"},
      {"Before\n\n%%\nsecret plans\n\n# Not a heading\n%%\nAfter", "Before; After",
       "Before\n\n\nAfter"},
      {"Kept `50%%` and %% rest\nof the note", "Kept 50%% and", "Kept `50%%` and "},
      {"```dataview\nTASK FROM #project/alpha WHERE !completed\n```\nAfter", "After", "After"},
      {"~~~ Tasks\nnot done\n~~~\n```dataviewjs\ndv.pages()\n```\n```query\nx\n```\n"
       "```js\n%% kept %%\n```",
       "%% kept %%", "```js\n%% kept %%\n```"},
      {"```bash\nmake install ^x ==y==\n```",
       "make install ^x ==y==", "```bash\nmake install ^x ==y==\n```"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markdown);
    EXPECT_EQ(noteText(c.markdown), c.text);
    EXPECT_EQ(withoutHiddenText(c.markdown), c.hidden);
  }
}

// Each block on one line: its type, level and task box, its text, and its
// names in brackets.
std::vector<std::string> shown(const std::vector<TextBlock>& blocks) {
  constexpr const char* kTypes[] = {"heading", "paragraph", "item", "row", "code"};
  std::vector<std::string> out;
  for (const TextBlock& block : blocks) {
    std::string line = kTypes[static_cast<int>(block.type)];
    if (block.level != 0) line += std::to_string(block.level);
    if (block.task != 0) line += std::string(" [") + block.task + "]";
    line += ": ";
    std::size_t at = 0;
    for (const auto& [begin, end] : block.names) {
      line += block.text.substr(at, begin - at) + "{" + block.text.substr(begin, end - begin) + "}";
      at = end;
    }
    out.push_back(line + block.text.substr(at));
  }
  return out;
}

TEST(NoteText, BlocksKeepTheirKindTheirTaskBoxAndWhereNamesStand) {
  EXPECT_THAT(shown(textBlocks("# Plan\n\n## Open `#x` in [[Q1 budget|the `budget`]]\n\n"
                               "- [ ] Send the **numbers**\n"
                               "  - [X] nested, done\n"
                               "- plain item\n"
                               "- [x] loose\n\n"
                               "  its second paragraph\n\n"
                               "| a | `b` |\n|---|---|\n\n"
                               "    indented code\n")),
              ElementsAre("heading1: Plan", "heading2: Open {#x} in {the budget}",
                          "item [ ]: Send the numbers", "item [x]: nested, done",
                          "item: plain item", "item [x]: loose", "paragraph: its second paragraph",
                          "row: a \xC2\xB7 {b}", "code: indented code"));
}

TEST(NoteText, PathologicalTextsStayLinearAndShallow) {
  // Nested link texts, unmatched brackets, backticks, angle brackets, embeds
  // that never close, deep block quotes and lists: a reader that backtracks
  // or recurses per level takes quadratic time or exhausts the stack here.
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "[";
  nested += "x";
  for (int i = 0; i < 100000; ++i) nested += "](u)";
  EXPECT_FALSE(noteText(nested).empty());
  EXPECT_EQ(noteText(std::string(200000, '[')), std::string(200000, '['));
  std::string ticks;
  for (int i = 1; i < 400; ++i) ticks += std::string(static_cast<std::size_t>(i), '`') + " ";
  EXPECT_EQ(noteText(ticks).size(), ticks.size() - 1);
  std::string angles, embeds;
  for (int i = 0; i < 100000; ++i) angles += "<a";
  EXPECT_EQ(noteText(angles), angles);
  for (int i = 0; i < 100000; ++i) embeds += "![[a ";
  EXPECT_EQ(noteText(embeds), embeds.substr(0, embeds.size() - 1));
  EXPECT_EQ(noteText(std::string(100000, '>') + " deep"), "deep");
  std::string list;
  for (int i = 0; i < 2000; ++i)
    list += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- a\n";
  EXPECT_TRUE(isValidUtf8(noteText(list)));
}

}  // namespace
}  // namespace mivo::app
