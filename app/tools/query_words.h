// How the "query" argument of a search becomes the words it looks for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mivo::app {

// The words of a search query, in order: runs of text between spaces and
// control characters (a NUL is a space here, never part of a word), with
// those that hold no letter or digit (such as "-" or "*") left out, and each
// word once (the first of those equal but for ASCII case).
std::vector<std::string> queryWords(std::string_view query);

}  // namespace mivo::app
