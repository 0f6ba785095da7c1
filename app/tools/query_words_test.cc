#include "app/tools/query_words.h"

#include <gtest/gtest.h>

namespace mivo::app {
namespace {

TEST(QueryWords, DropPunctuationOnlyAndRepeats) {
  EXPECT_EQ(queryWords("  budget\t\"AND\" - * NEAR(x) ünï Budget "),
            (std::vector<std::string>{"budget", "\"AND\"", "NEAR(x)", "ünï"}));
  EXPECT_EQ(queryWords(std::string("a\0b\x1f"
                                   "c\x7f"
                                   "a",
                                   8)),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(queryWords(" \" * - ").empty());
}

// The pass stops at the first word past the limit, whatever follows: a
// query of a million different words is read no further than that.
TEST(QueryWords, StopAtTheFirstWordPastTheLimit) {
  std::string many;
  for (int i = 0; i < 1'000'000; ++i) many += "w" + std::to_string(i) + " ";
  const std::vector<std::string> words = queryWords("a A " + many, 32);
  ASSERT_EQ(words.size(), 33u);
  EXPECT_EQ(words.front(), "a");
  EXPECT_EQ(words.back(), "w31");
  EXPECT_EQ(queryWords("a b a B", 2), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace mivo::app
