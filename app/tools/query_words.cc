#include "app/tools/query_words.h"

#include <algorithm>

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

std::vector<std::string> queryWords(std::string_view query) {
  std::vector<std::string> words, folded;
  std::size_t at = 0;
  while (at < query.size()) {
    while (at < query.size() && isQuerySpace(static_cast<unsigned char>(query[at]))) ++at;
    const std::size_t start = at;
    while (at < query.size() && !isQuerySpace(static_cast<unsigned char>(query[at]))) ++at;
    const std::string_view word = query.substr(start, at - start);
    if (word.empty() || !holdsWordCharacter(word)) continue;
    std::string key = asciiLowerCase(word);
    if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
    folded.push_back(std::move(key));
    words.emplace_back(word);
  }
  return words;
}

}  // namespace mivo::app
