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
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    EXPECT_THAT(queryWords(query, 33), ElementsAreArray(expected));
  }
}

TEST(QueryWords, StopAtTheLimitOfDifferentWords) {
  std::string query;
  for (int i = 0; i < 100000; ++i) query += "w" + std::to_string(i % 50) + " ";
  const std::vector<std::string> words = queryWords("w0 W0 " + query, 33);
  ASSERT_EQ(words.size(), 33u);
  EXPECT_EQ(words.front(), "w0");
  EXPECT_EQ(words.back(), "w32");
  EXPECT_THAT(queryWords("a a b c", 2), ElementsAreArray({"a", "b"}));
}

}  // namespace
}  // namespace mivo::app
