#include "app/tools/query_words.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mivo::app {
namespace {

using testing::ElementsAreArray;

TEST(QueryWords, AreTheIndexsWordsEachOnceAsWritten) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"  budget\t\"AND\" - * NEAR(x) ünï Budget ", {"budget", "AND", "NEAR", "x", "ünï"}},
      {std::string("a\0b\x1f"
                   "c\x7f"
                   "a",
                   8),
       {"a", "b", "c"}},
      {" \" * - ", {}},
      {"東京で 東京", {"東京", "で"}},
      {"Straße STRASSE strasse", {"Straße"}},
      {"ΣΙΣΥΦΟΣ σίσυφος Café cafe", {"ΣΙΣΥΦΟΣ", "Café"}},
      {"Sarah's", {"Sarah", "s"}},
      // A compound and a grouped number are one word, as the index joins them.
      {"Wi-Fi wifi 1 899 1899 2026-11-30", {"Wi-Fi", "1 899", "2026", "11", "30"}},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    EXPECT_THAT(queryWords(query, 33), ElementsAreArray(expected));
  }
}

// The pass stops at the limit of different words, whatever follows: a
// query of a million different words is read no further than that.
TEST(QueryWords, StopAtTheLimitOfDifferentWords) {
  std::string many;
  for (int i = 0; i < 1'000'000; ++i) many += "w" + std::to_string(i) + " ";
  const std::vector<std::string> words = queryWords("a A " + many, 33);
  ASSERT_EQ(words.size(), 33u);
  EXPECT_EQ(words.front(), "a");
  EXPECT_EQ(words.back(), "w31");
  EXPECT_EQ(queryWords("a b a B c", 2), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace mivo::app
