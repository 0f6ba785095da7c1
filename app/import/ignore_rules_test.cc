#include "app/import/ignore_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mivo::app {
namespace {

// Paths a walk meets, each with its folders before it: "/" at the end marks
// a folder.
const std::vector<std::string> kTree = {
    "Templates/",
    "Templates/Daily.md",
    "Notes/",
    "Notes/Templates/",
    "Notes/Templates/x.md",
    "Notes/a.md",
    "Notes/b.txt",
    "Notes/deep/",
    "Notes/deep/er/",
    "Notes/deep/er/c.md",
    "a.md",
    "#hash.md",
    "!bang.md",
    "space .md",
    "Ünïcode.md",
    "x?y.md",
    "draft1.md",
    "draftA.md",
    "Archive.md",
    "Archive/",
    "Archive/old.md",
};

// What a walk from the top finds, given `lines`: the paths not passed over,
// those under a folder passed over left out with it.
std::vector<std::string> kept(const std::string& lines) {
  IgnoreRules rules;
  addIgnoreLines(rules, lines);
  std::vector<std::string> out, skippedFolders;
  for (std::string path : kTree) {
    const bool folder = path.ends_with('/');
    if (folder) path.pop_back();
    bool inSkipped = false;
    for (const std::string& skipped : skippedFolders) inSkipped |= path.starts_with(skipped + "/");
    // A path met on its own is judged as the walk judged it.
    EXPECT_EQ(ignoresWithin(rules, path, folder), inSkipped || ignores(rules, path, folder))
        << path;
    if (inSkipped) continue;
    if (ignores(rules, path, folder)) {
      if (folder) skippedFolders.push_back(path);
      continue;
    }
    if (!folder) out.push_back(path);
  }
  return out;
}

TEST(IgnoreRules, PatternsAsAGitignoreReadsThem) {
  const std::vector<std::string> all = kept("");
  const auto without = [&](std::vector<std::string> gone) {
    std::vector<std::string> left;
    for (const std::string& path : all)
      if (std::find(gone.begin(), gone.end(), path) == gone.end()) left.push_back(path);
    return left;
  };
  const struct {
    const char* lines;
    std::vector<std::string> ignored;
  } cases[] = {
      {"# a comment\n\n", {}},
      // Unanchored: a name at any depth; a folder with what it holds.
      {"Templates/", {"Templates/Daily.md", "Notes/Templates/x.md"}},
      {"Templates", {"Templates/Daily.md", "Notes/Templates/x.md"}},
      // A trailing "/" matches folders only.
      {"a.md/", {}},
      // Anchored by a leading "/" or a "/" inside.
      {"/Templates/", {"Templates/Daily.md"}},
      {"Notes/Templates", {"Notes/Templates/x.md"}},
      {"/a.md", {"a.md"}},
      {"*.md",
       {"Templates/Daily.md", "Notes/Templates/x.md", "Notes/a.md", "Notes/deep/er/c.md", "a.md",
        "#hash.md", "!bang.md", "space .md", "Ünïcode.md", "x?y.md", "draft1.md", "draftA.md",
        "Archive.md", "Archive/old.md"}},
      // "*" stays within a part; "**" crosses them.
      {"Notes/*.md", {"Notes/a.md"}},
      {"Notes/**/*.md", {"Notes/Templates/x.md", "Notes/a.md", "Notes/deep/er/c.md"}},
      {"**/er", {"Notes/deep/er/c.md"}},
      {"Notes/**", {"Notes/Templates/x.md", "Notes/a.md", "Notes/b.txt", "Notes/deep/er/c.md"}},
      {"N*s/deep", {"Notes/deep/er/c.md"}},
      // "?" and sets are one character, a code point, not a byte.
      {"draft?.md", {"draft1.md", "draftA.md"}},
      {"draft[0-9].md", {"draft1.md"}},
      {"draft[!0-9].md", {"draftA.md"}},
      {"?nïcode.md", {"Ünïcode.md"}},
      {"[]x]?y.md", {"x?y.md"}},
      // Escapes make a character plain.
      {"\\#hash.md", {"#hash.md"}},
      {"\\!bang.md", {"!bang.md"}},
      {"x\\?y.md", {"x?y.md"}},
      {"space\\ .md", {"space .md"}},
      {"a.md   ", {"Notes/a.md", "a.md"}},
      // "!" takes back, the last rule deciding; not under a folder passed over.
      {"*.md\n!a.md\n!Notes/a.md",
       {"Templates/Daily.md", "Notes/Templates/x.md", "Notes/deep/er/c.md", "#hash.md", "!bang.md",
        "space .md", "Ünïcode.md", "x?y.md", "draft1.md", "draftA.md", "Archive.md",
        "Archive/old.md"}},
      {"Templates/\n!Templates/Daily.md", {"Templates/Daily.md", "Notes/Templates/x.md"}},
      {"!a.md\n*.md\n!*.txt",
       {"Templates/Daily.md", "Notes/Templates/x.md", "Notes/a.md", "Notes/deep/er/c.md", "a.md",
        "#hash.md", "!bang.md", "space .md", "Ünïcode.md", "x?y.md", "draft1.md", "draftA.md",
        "Archive.md", "Archive/old.md"}},
      // A "[" that no "]" closes is plain.
      {"[abc", {}},
      {"\r\n/a.md\r\n", {"a.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_THAT(kept(c.lines), testing::ElementsAreArray(without(c.ignored)));
  }
}

TEST(IgnoreRules, PrefixesAsANotesAppReadsThem) {
  const struct {
    const char* prefix;
    const char* path;
    bool folder, ignored;
  } cases[] = {
      {"Templates/", "Templates", true, true},       {"Templates/", "Templates.md", false, false},
      {"Templates/", "Templates/a.md", false, true}, {"Archive", "Archive.md", false, true},
      {"Archive", "Archived/x.md", false, true},     {"Archive", "Notes/Archive.md", false, false},
      {"/Archive", "Archive.md", false, true},       {"Arch/sub", "Arch", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " " + c.path);
    IgnoreRules rules;
    rules.rules.push_back(ignorePrefix(c.prefix));
    EXPECT_EQ(ignoresWithin(rules, c.path, c.folder), c.ignored);
  }
}

// The cost of a match grows with the lengths of pattern and path, never
// with the ways a pattern could match: a pattern that drives a backtracking
// matcher into exponential time answers at once.
TEST(IgnoreRules, AMatchCostsNoMoreThanItsLengths) {
  IgnoreRules rules;
  addIgnoreLines(rules, std::string(2000, 'a').insert(0, "/") + "\n" + "/" +
                            std::string(60, '*').insert(30, "a") + "b\n" +
                            "/**/**/**/**/**/**/**/**/**/**/**/**/**/**/**/**/z\n" +
                            "/*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b");
  EXPECT_FALSE(ignores(rules, std::string(5000, 'a'), false));
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "d/";
  EXPECT_FALSE(ignores(rules, deep + "y", false));
  EXPECT_TRUE(ignores(rules, deep + "z", false));
}

// What the steps of a pattern mean, tried every way a backtracking matcher
// would: slow, but plainly right on short texts.
bool tried(const std::vector<GlobStep>& steps, std::size_t i, std::u32string_view text) {
  if (i == steps.size()) return text.empty();
  const GlobStep& s = steps[i];
  switch (s.op) {
    case GlobStep::Op::literal:
      return !text.empty() && text[0] == s.c && tried(steps, i + 1, text.substr(1));
    case GlobStep::Op::any:
    case GlobStep::Op::set: {
      if (text.empty() || text[0] == U'/') return false;
      bool in = s.op == GlobStep::Op::any;
      for (std::size_t r = 0; !in && r + 1 < s.ranges.size(); r += 2)
        in = s.ranges[r] <= text[0] && text[0] <= s.ranges[r + 1];
      if (s.op == GlobStep::Op::set) in = in != s.negated;
      return in && tried(steps, i + 1, text.substr(1));
    }
    case GlobStep::Op::star:
      for (std::size_t k = 0; k <= text.size(); ++k) {
        if (tried(steps, i + 1, text.substr(k))) return true;
        if (k < text.size() && text[k] == U'/') return false;
      }
      return false;
    case GlobStep::Op::anyPath:
      for (std::size_t k = 0; k <= text.size(); ++k)
        if (tried(steps, i + 1, text.substr(k))) return true;
      return false;
    case GlobStep::Op::orSkip3:
      return tried(steps, i + 1, text) || tried(steps, std::min(i + 3, steps.size()), text);
  }
  return false;
}

// Random short patterns and paths: the matcher that carries every state at
// once agrees with the one that tries each way in turn.
TEST(IgnoreRules, MatchesAsTryingEveryWayWould) {
  std::mt19937 random(20261213);
  const std::string patternChars = "ab/*?[]!-\\", pathChars = "ab/";
  const auto pick = [&](const std::string& from, std::size_t most) {
    std::string out(std::uniform_int_distribution<std::size_t>(1, most)(random), ' ');
    for (char& c : out)
      c = from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    return out;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string pattern = pick(patternChars, 8), path = pick(pathChars, 10);
    if (path.starts_with('/') || path.ends_with('/') || path.find("//") != std::string::npos)
      continue;
    const std::optional<IgnoreRule> rule = ignorePattern(pattern);
    if (!rule || rule->foldersOnly) continue;
    std::u32string text(path.begin(), path.end());
    if (rule->nameOnly) text = text.substr(text.find_last_of(U'/') + 1);
    IgnoreRules rules{{*rule}};
    rules.rules.back().negated = false;
    ASSERT_EQ(ignores(rules, path, false), tried(rule->steps, 0, text))
        << "pattern " << pattern << ", path " << path;
  }
}

}  // namespace
}  // namespace mivo::app
