#include "app/store/passage.h"

#include <gtest/gtest.h>

#include "testing/served_app.h"

namespace mivo::app {
namespace {

std::string times(int count, std::string_view words) {
  std::string out;
  for (int i = 0; i < count; ++i) out += words;
  return out;
}

// The passage from the first bytes of a long text, for every place where
// they may end, against the passage of the whole text: equal whenever the
// first bytes decide, and deciding only where they can.
TEST(Passage, TheStartOfATextDecidesOnlyWhatTheWholeWould) {
  testkit::TempFolder folder;
  const Database db(folder.path() + "/t.sqlite");
  const Tokenizer tokenizer(db);
  const std::string longTitle = "Notes on the plan " + times(30, "more ") + "done";
  struct Case {
    const char* what;
    std::string title, text;
    std::vector<std::string> words;
    bool decides;
  };
  const Case cases[] = {
      {"a common word early",
       "Talk",
       "Talk. So the plan is " + times(30, "and so on ") + "end.",
       {"the"},
       true},
      {"the words together only late",
       "Talk",
       "Alpha first, " + times(20, "so on ") + "beta later. Alpha beta at last " +
           times(30, "so on "),
       {"alpha", "beta"},
       true},
      {"every word among the last tokens",
       "Talk",
       times(30, "so on ") + "the end " + times(10, "so on "),
       {"the"},
       false},
      {"a title of more words than a passage, holding the word",
       longTitle,
       longTitle + " and then the text goes on " + times(30, "so on "),
       {"the"},
       true},
      // The mark's first two bytes alone read as a letter.
      {"a mark of three bytes after the last token",
       "Talk",
       "Talk the" + times(23, " x") + " \u3002",
       {"the"},
       false},
      {"letters of two and three bytes",
       "Café",
       "Café crème brûlée — the déjà vu " + times(30, "encore ") + "\u4e00\u4e8c",
       {"the"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> terms = tokenizer.terms(c.words);
    const std::string whole =
        passage(tokenizer, terms, {{"", std::string(afterTitle(c.text, c.title)), {}}}, [] {});
    bool decided = false;
    for (std::size_t size = 0; size < c.text.size(); ++size) {
      SCOPED_TRACE(size);
      const std::optional<std::string> found = passageInStart(
          tokenizer, terms, std::string_view(c.text).substr(0, size), c.title, [] {});
      if (!found) continue;
      decided = true;
      EXPECT_EQ(*found, whole);
    }
    EXPECT_EQ(decided, c.decides);
  }
}

}  // namespace
}  // namespace mivo::app
