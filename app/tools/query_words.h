// How the "query" argument of a search becomes the words it looks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mivo::app {

// The words of a search query, in order: runs of text between spaces and
// control characters (a NUL is a space here, never part of a word), with
// those that hold no letter or digit (such as "-" or "*") left out, and each
// word once (the first of those equal but for ASCII case). It stops at the
// first word past `limit` different ones, so more than `limit` words back
// says the query holds too many, in time linear in what was read.
std::vector<std::string> queryWords(std::string_view query, std::size_t limit = SIZE_MAX);

}  // namespace mivo::app
