// How the "query" argument of a search becomes the words it looks for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mivo::app {

// The words of a search query, in order, as the query writes them: the words
// that the index finds in text (WordBreaker), so that "東京で" is 東京 and で
// and "Sarah's" is Sarah and s, and as a query asks for them
// (Spellings::query), so that "Wi-Fi" and "1 899" are one word each. Each
// word comes once: the first of those
// equal once folded ("Budget" and "BUDGET"). At most `limit`, the first
// different ones: the query is read no further, so that a caller that
// allows fewer can tell a query of too many words in time linear in the
// words read.
std::vector<std::string> queryWords(std::string_view query, std::size_t limit);

}  // namespace mivo::app
