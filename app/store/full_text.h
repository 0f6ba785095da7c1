// The full-text index's words, as SQLite's FTS5 sees them: the tokenizer
// kWordTokenizer, which cuts and folds words as WordBreaker does, and the
// index's whole tokenizer (porter over it) for the app's own use, so that a
// word is cut, folded and stemmed outside the index exactly as inside it.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/sqlite.h"

namespace mivo::app {

// The tokenizer's name, as the index's schema gives it.
constexpr const char* kWordTokenizer = "mivo_words";

// Registers kWordTokenizer on the connection: the index's schema names it,
// and SQLite knows a tokenizer only from each connection's own
// registration, so a connection that touches the index (a deleted item's
// trigger does) calls this first. Returns the connection's full-text search
// (FTS5). Throws Error, also when this SQLite has none.
fts5_api* addWordTokenizer(const Database& db);

// The index's tokenizer (porter over kWordTokenizer) on one connection.
class Tokenizer {
 public:
  // `fullText` is what addWordTokenizer() returned for `db`. Throws Error.
  Tokenizer(const Database& db, fts5_api* fullText);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Calls `token` with each token of `text` (as the index keeps it) and its
  // byte range in `text`, until it returns false.
  using TokenFn = std::function<bool(std::string_view token, std::size_t start, std::size_t end)>;
  void tokenize(std::string_view text, const TokenFn& token, bool query = false) const;

  // The distinct tokens of the words, in order.
  std::vector<std::string> terms(const std::vector<std::string>& words) const;

 private:
  fts5_tokenizer module_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

}  // namespace mivo::app
