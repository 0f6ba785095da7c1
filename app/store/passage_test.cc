#include "app/store/passage.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/served_app.h"

namespace mivo::app {
namespace {

std::string times(int count, std::string_view words) {
  std::string out;
  for (int i = 0; i < count; ++i) out += words;
  return out;
}

// A text given in pieces of `size` bytes, whatever the reader asks for.
ReadText inPieces(const std::string& text, std::size_t size) {
  return [&text, size, at = std::size_t{0}](std::string& out, std::size_t) mutable {
    if (at == text.size()) return false;
    const std::size_t to = std::min(text.size(), at + size);
    out.append(text, at, to - at);
    at = to;
    return true;
  };
}

// A body read in pieces of every size, from one byte on, gives the passage
// of the whole body: words before, across and after the places where pieces
// end, characters cut in two, tokens longer than a piece, a title that
// spans pieces, and a meeting's segments and fields after the body that
// hold more of the words.
TEST(Passage, PiecesOfAnySizeGiveTheWholeBodysPassage) {
  testkit::TempFolder folder;
  const Database db(folder.path() + "/t.sqlite");
  const Tokenizer tokenizer(db, addFullText(db));
  const std::string longTitle = "Notes on the plan " + times(30, "more ") + "done";
  struct Case {
    const char* what;
    std::string title, text;
    std::vector<std::string> words;
    std::vector<Section> others;
    std::vector<Section> segments = {};
  };
  const Case cases[] = {
      {"a common word early",
       "Talk",
       "Talk. So the plan is " + times(30, "and so on ") + "end.",
       {"the"},
       {}},
      {"the words together only late",
       "Talk",
       "Alpha first, " + times(20, "so on ") + "beta later. Alpha beta at last " +
           times(30, "so on "),
       {"alpha", "beta"},
       {}},
      {"every word among the last tokens",
       "Talk",
       times(30, "so on ") + "the end " + times(10, "so on "),
       {"the"},
       {}},
      {"a title of more words than a passage, holding the word",
       longTitle,
       longTitle + " and then the text goes on " + times(30, "so on "),
       {"the"},
       {}},
      {"the title is the whole body", "Talk about it", "Talk about it.", {"talk"}, {}},
      {"a mark of three bytes after the last token",
       "Talk",
       "Talk the" + times(23, " x") + " \u3002",
       {"the"},
       {}},
      {"letters of two and three bytes",
       "Café",
       "Café crème brûlée — the déjà vu " + times(30, "encore ") + "\u4e00\u4e8c",
       {"the"},
       {}},
      {"no word at all", "Talk", times(40, "so on "), {"zeta"}, {}},
      {"no token at all", "Talk", " — … ! ", {"zeta"}, {}},
      {"punctuation before the first token and after the last",
       "Talk",
       "«… the start " + times(5, "so on ") + "end …»",
       {"start", "end"},
       {}},
      {"long runs of punctuation between words",
       "Talk",
       times(30, "word " + std::string(300, '-') + " ") + "target " + times(30, "word "),
       {"target"},
       {}},
      {"a word in a summary only",
       "Talk",
       times(30, "so on "),
       {"zeta"},
       {{"Summary", "The zeta plan."}, {"Tags", "zeta"}}},
      {"more of the words in a later field",
       "Talk",
       "Alpha " + times(30, "so on "),
       {"alpha", "beta"},
       {{"Summary", "Nothing."}, {"Tasks", "Alpha and beta"}}},
      {"a speaker's name and the words of a segment",
       "Talk",
       "Hiring " + times(30, "so on "),
       {"sarah", "hiring"},
       {{"Summary", "Sarah hiring."}},
       {{"Tom Lee", "Hiring can wait.", 10.0}, {"Sarah Chen", "We start hiring.", 750.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Terms terms = tokenizer.terms(c.words);
    std::vector<Section> sections = {{"", std::string(afterTitle(c.text, c.title))}};
    sections.insert(sections.end(), c.segments.begin(), c.segments.end());
    sections.insert(sections.end(), c.others.begin(), c.others.end());
    const std::string whole = passage(tokenizer, terms, sections, [] {});
    for (std::size_t size = 1; size <= c.text.size(); ++size) {
      SCOPED_TRACE(size);
      std::size_t next = 0;
      const auto segments = [&c, &next](Section& segment) {
        if (next == c.segments.size()) return false;
        segment = c.segments[next++];
        return true;
      };
      EXPECT_EQ(
          passage(tokenizer, terms, inPieces(c.text, size), c.title, segments, c.others, [] {}),
          whole);
    }
  }
}

// A meeting's passage names the speaker and the time of the segment it
// shows; a speaker's name counts as a word of each of their segments.
TEST(Passage, ASegmentSaysWhoSaidItAndWhen) {
  testkit::TempFolder folder;
  const Database db(folder.path() + "/t.sqlite");
  const Tokenizer tokenizer(db, addFullText(db));
  const std::vector<Section> sections = {{"", ""},
                                         {"Tom Lee", "Hiring can wait a quarter.", 10.0},
                                         {"Sarah Chen", "We start hiring in spring.", 3725.0},
                                         {"Summary", "Spring hiring, says Tom."}};
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"hiring"}, "[00:10] Tom Lee: Hiring can wait a quarter."},
      {{"sarah", "hiring"}, "[1:02:05] Sarah Chen: We start hiring in spring."},
      {{"sarah"}, "[1:02:05] Sarah Chen: We start hiring in spring."},
      {{"tom", "spring"}, "Summary: Spring hiring, says Tom."},
      {{"quarter", "spring"}, "[00:10] Tom Lee: Hiring can wait a quarter."},
  };
  for (const auto& [words, expected] : cases) {
    SCOPED_TRACE(words.front());
    EXPECT_EQ(passage(tokenizer, tokenizer.terms(words), sections, [] {}), expected);
  }
}

// A window holds 24 words: once one holds as many of the query's words as
// it can, nothing later is better and the rest is not read; and a scan for
// words that lie beyond a few megabytes stops there.
TEST(Passage, ReadingStopsWhereNoLaterWindowCanBeBetter) {
  testkit::TempFolder folder;
  const Database db(folder.path() + "/t.sqlite");
  const Tokenizer tokenizer(db, addFullText(db));
  std::vector<std::string> words;
  std::string opening;
  for (char a = 'a'; a <= 'z'; ++a)
    for (char b : {'x', 'y'}) words.push_back(std::string("w") + a + b);
  words.resize(32);
  for (std::size_t i = 0; i < kPassageTokens; ++i) opening += words[i] + " ";
  const std::string tail = times(700'000, "so on ") + words.back();
  const struct {
    const char* what;
    std::string text;
    std::size_t mostRead;
  } cases[] = {
      {"32 words, 24 in the first window", opening + tail, 64 * 1024},
      {"a word only after millions of others", "wax " + tail, 4'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t read = 0;
    const ReadText counted = [&c, &read](std::string& out, std::size_t most) {
      if (read == c.text.size()) return false;
      const std::size_t to = std::min(c.text.size(), read + most);
      out.append(c.text, read, to - read);
      read = to;
      return true;
    };
    const auto none = [](Section&) { return false; };
    EXPECT_FALSE(passage(tokenizer, tokenizer.terms(words), counted, "", none, {}, [] {}).empty());
    EXPECT_LE(read, c.mostRead);
  }
}

}  // namespace
}  // namespace mivo::app
