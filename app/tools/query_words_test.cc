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

}  // namespace
}  // namespace mivo::app
