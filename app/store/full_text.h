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

// Registers what the full-text indexes need on the connection: the
// tokenizer kWordTokenizer, which their schema names, and the function
// unpacked(), through which items_indexed reads the texts. SQLite knows
// both only from each connection's own registration, so a connection that
// touches the indexes (a deleted item's trigger does) calls this first.
// Returns the connection's full-text search (FTS5). Throws Error, also when
// this SQLite has none.
fts5_api* addFullText(const Database& db);

// The terms a search looks for, one a word of the query: each the spellings
// of which any is the word (WordBreaker's other spellings: "zurich" and
// "zuerich" for "Zürich"), as tokens of the index.
using Terms = std::vector<std::vector<std::string>>;

// The index's tokenizer (porter over kWordTokenizer) on one connection.
class Tokenizer {
 public:
  // `fullText` is what addFullText() returned for `db`. Throws Error.
  Tokenizer(const Database& db, fts5_api* fullText);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Calls `token` with each token of `text` (as the index keeps it, or as a
  // query asks for it when `query`) and its byte range in `text`, until it
  // returns false; `colocated` for another spelling of the token before,
  // at its place.
  using TokenFn = std::function<bool(std::string_view token, std::size_t start, std::size_t end,
                                     bool colocated)>;
  void tokenize(std::string_view text, const TokenFn& token, bool query = false) const;

  // The terms of the words, in order, each once: a term whose first
  // spelling an earlier one has is left out.
  Terms terms(const std::vector<std::string>& words) const;

 private:
  fts5_tokenizer module_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

}  // namespace mivo::app
