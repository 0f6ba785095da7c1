#include "app/tools/query_words.h"

#include <unordered_set>

#include "app/store/word_breaker.h"

namespace mivo::app {

std::vector<std::string> queryWords(std::string_view query, std::size_t limit) {
  std::vector<std::string> words;
  if (limit == 0) return words;
  std::unordered_set<std::string> seen;
  WordBreaker breaker;
  breaker.words(
      query,
      [&](std::string_view folded, std::size_t start, std::size_t end, bool colocated) {
        if (colocated || !seen.emplace(folded).second) return true;
        words.emplace_back(query.substr(start, end - start));
        return words.size() < limit;
      },
      Spellings::query);
  return words;
}

}  // namespace mivo::app
