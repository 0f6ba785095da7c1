#include "app/import/plain_text.h"

#include <gtest/gtest.h>

#include <string>

namespace mivo::app {
namespace {

TEST(PlainText, Table) {
  const struct {
    const char* markdown;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"# Plans\r\n\r\nSome *text*.\r\n", "Plans\nSome text."},
      {"## Closed heading ##\n###### six\n####### seven", "Closed heading\nsix\n####### seven"},
      {"#hashtag stays", "#hashtag stays"},
      {"Title\n=====\nSub\n---", "Title\nSub"},
      {"- one\n* two\n+ three\n1. four\n12) five\n- [ ] open\n- [x] done",
       "one\ntwo\nthree\nfour\nfive\nopen\ndone"},
      {"> quoted\n> > nested - list\n>\n> - item", "quoted\nnested - list\nitem"},
      {"**bold**, __strong__, *em*, _em_, ~~gone~~ and ***both***",
       "bold, strong, em, em, gone and both"},
      {"snake_case and __init__ and 5*3 and a * b and ~5 min",
       "snake_case and init and 5*3 and a * b and ~5 min"},
      {"Use `code` and ``a ` b`` and ` spaced ` and `open",
       "Use code and a ` b and spaced and `open"},
      {"```cpp\nint *p = a_b;\n\n  # not a heading\n```\nafter",
       "int *p = a_b;\n# not a heading\nafter"},
      {"~~~\n```\nstill code\n~~~", "```\nstill code"},
      {"[the site](https://example.com \"t\") and ![a cat](cat.png)", "the site and a cat"},
      {"[*nested* `x`](u) and [ref][1] and [plain] and [x](y",
       "nested x and ref and [plain] and [x](y"},
      {"[1]: https://example.com\ntext", "text"},
      {"<https://example.com/a?b> <mailto:a@b.c> <b>bold</b> <!-- c --> <br/> a < b > c",
       "https://example.com/a?b mailto:a@b.c bold a < b > c"},
      {"***\n* * *\n___\ntext\n---", "text"},
      {"| Name | Role |\n|:-----|-----:|\n| **Anna** | `lead` |\n| Tom | |\n\nafter | pipe",
       "Name \xC2\xB7 Role\nAnna \xC2\xB7 lead\nTom\nafter | pipe"},
      {"a | b\n--- | ---\nc | d\\|e", "a \xC2\xB7 b\nc \xC2\xB7 d|e"},
      {"\\*not em\\* and \\_x\\_ and C:\\path", "*not em* and _x_ and C:\\path"},
      {"  lots   of \t spaces  ", "lots of spaces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markdown);
    EXPECT_EQ(plainText(c.markdown), c.expected);
  }
}

TEST(PlainText, PathologicalTextsStayLinearAndShallow) {
  // Nested link texts, unmatched brackets, backticks and angle brackets: a
  // reader that backtracks or recurses per level takes quadratic time or
  // exhausts the stack here.
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "[";
  nested += "x";
  for (int i = 0; i < 100000; ++i) nested += "](u)";
  EXPECT_FALSE(plainText(nested).empty());
  EXPECT_EQ(plainText(std::string(200000, '[')), std::string(200000, '['));
  std::string ticks;
  for (int i = 1; i < 400; ++i) ticks += std::string(static_cast<std::size_t>(i), '`') + " ";
  EXPECT_EQ(plainText(ticks).size(), ticks.size() - 1);
  std::string angles;
  for (int i = 0; i < 100000; ++i) angles += "<a";
  EXPECT_EQ(plainText(angles), angles);
}

}  // namespace
}  // namespace mivo::app
