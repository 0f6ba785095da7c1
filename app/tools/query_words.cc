#include "app/tools/query_words.h"

#include <unordered_set>

#include "library/utf8.h"

namespace mivo::app {
namespace {

bool holdsWordCharacter(std::string_view word) {
  for (char byte : word) {
    const auto c = static_cast<unsigned char>(byte);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80)
      return true;
  }
  return false;
}

bool isQuerySpace(unsigned char c) { return c <= ' ' || c == 0x7f; }

}  // namespace

std::vector<std::string> queryWords(std::string_view query, std::size_t limit) {
  std::vector<std::string> words;
  // Folded words seen, looked up in constant time: a query of megabytes
  // costs a pass over its bytes, and the pass ends at the word past the limit.
  std::unordered_set<std::string> folded;
  std::size_t at = 0;
  while (at < query.size() && words.size() <= limit) {
    while (at < query.size() && isQuerySpace(static_cast<unsigned char>(query[at]))) ++at;
    const std::size_t start = at;
    while (at < query.size() && !isQuerySpace(static_cast<unsigned char>(query[at]))) ++at;
    const std::string_view word = query.substr(start, at - start);
    if (word.empty() || !holdsWordCharacter(word)) continue;
    if (!folded.insert(asciiLowerCase(word)).second) continue;
    words.emplace_back(word);
  }
  return words;
}

}  // namespace mivo::app
