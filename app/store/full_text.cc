#include "app/store/full_text.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "app/store/packed_text.h"
#include "app/store/word_breaker.h"
#include "app/store/words_ahead.h"

namespace mivo::app {
namespace {

// The tokenizer's arguments as the index's schema gives them after "porter".
const char* const kTokenizerArguments[] = {kWordTokenizer};

// kWordTokenizer: FTS5's tokenizer calls over a WordBreaker. Nothing may be
// thrown through SQLite, so each call answers with SQLite's codes.
int createWordTokenizer(void*, const char**, int argumentCount, Fts5Tokenizer** made) {
  *made = nullptr;
  if (argumentCount != 0) return SQLITE_ERROR;
  auto* breaker = new (std::nothrow) WordBreaker();
  if (breaker == nullptr) return SQLITE_NOMEM;
  *made = reinterpret_cast<Fts5Tokenizer*>(breaker);
  return SQLITE_OK;
}

void deleteWordTokenizer(Fts5Tokenizer* tokenizer) {
  delete reinterpret_cast<WordBreaker*>(tokenizer);
}

int tokenizeWords(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
                  int (*token)(void*, int, const char*, int, int, int)) {
  if ((flags & FTS5_TOKENIZE_DOCUMENT) != 0 && size > 0)
    if (const CutText* cut = cutAhead(std::string_view(text, static_cast<std::size_t>(size)))) {
      std::size_t from = 0;
      for (const CutText::Word& word : cut->words) {
        const int code =
            token(context, word.colocated ? FTS5_TOKEN_COLOCATED : 0, cut->folded.data() + from,
                  static_cast<int>(word.foldedEnd - from), word.start, word.end);
        if (code != SQLITE_OK) return code;
        from = word.foldedEnd;
      }
      return SQLITE_OK;
    }
  int code = SQLITE_OK;
  // A word's other spellings go at its place: in a document, each is kept
  // there; in a query, any of them is found (FTS5's synonyms).
  try {
    reinterpret_cast<WordBreaker*>(tokenizer)->words(
        std::string_view(text, static_cast<std::size_t>(size)),
        [&](std::string_view word, std::size_t start, std::size_t end, bool colocated) {
          code =
              token(context, colocated ? FTS5_TOKEN_COLOCATED : 0, word.data(),
                    static_cast<int>(word.size()), static_cast<int>(start), static_cast<int>(end));
          return code == SQLITE_OK;
        },
        (flags & FTS5_TOKENIZE_QUERY) != 0 ? Spellings::query : Spellings::index);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (...) {
    return SQLITE_ERROR;
  }
  return code;
}

// The connection's full-text search (FTS5). Throws Error when this SQLite
// has none.
fts5_api* findFullTextSearch(const Database& db) {
  fts5_api* api = nullptr;
  {
    Statement s(db, "SELECT fts5(?1)");
    db.check(sqlite3_bind_pointer(s.handle(), 1, &api, "fts5_api_ptr", nullptr));
    s.step();
  }
  if (api == nullptr)
    throw Error("this SQLite has no full-text search (FTS5)", Error::Source::store);
  return api;
}

}  // namespace

fts5_api* addFullText(const Database& db) {
  fts5_api* fullText = findFullTextSearch(db);
  fts5_tokenizer calls{createWordTokenizer, deleteWordTokenizer, tokenizeWords};
  db.check(fullText->xCreateTokenizer(fullText, kWordTokenizer, nullptr, &calls, nullptr));
  addUnpackedFunction(db);
  return fullText;
}

Tokenizer::Tokenizer(const Database& db, fts5_api* fullText) {
  void* context = nullptr;
  db.check(fullText->xFindTokenizer(fullText, "porter", &context, &module_));
  db.check(module_.xCreate(context, const_cast<const char**>(kTokenizerArguments),
                           static_cast<int>(std::size(kTokenizerArguments)), &tokenizer_));
}

Tokenizer::~Tokenizer() {
  if (tokenizer_ != nullptr) module_.xDelete(tokenizer_);
}

void Tokenizer::tokenize(std::string_view text, const TokenFn& token, bool query) const {
  auto call = [](void* context, int flags, const char* bytes, int size, int start, int end) {
    const auto& fn = *static_cast<const TokenFn*>(context);
    return fn(std::string_view(bytes, static_cast<std::size_t>(size)),
              static_cast<std::size_t>(start), static_cast<std::size_t>(end),
              (flags & FTS5_TOKEN_COLOCATED) != 0)
               ? SQLITE_OK
               : SQLITE_DONE;
  };
  // A stop asked for by `token` comes back as SQLITE_DONE; the tokenizers
  // fail otherwise only when out of memory.
  const int code = module_.xTokenize(tokenizer_, const_cast<TokenFn*>(&token),
                                     query ? FTS5_TOKENIZE_QUERY : FTS5_TOKENIZE_DOCUMENT,
                                     text.data(), static_cast<int>(text.size()), call);
  if (code != SQLITE_OK && code != SQLITE_DONE)
    throw Error(std::string("tokenizer: ") + sqlite3_errstr(code), Error::Source::store);
}

Terms Tokenizer::terms(const std::vector<std::string>& words) const {
  Terms out;
  auto known = [&out](std::string_view token) {
    return std::any_of(out.begin(), out.end(), [token](const std::vector<std::string>& term) {
      return std::find(term.begin(), term.end(), token) != term.end();
    });
  };
  for (const std::string& word : words) {
    // A spelling already asked for (two words that stem alike) asks once.
    bool skipping = false;
    tokenize(
        word,
        [&](std::string_view token, std::size_t, std::size_t, bool colocated) {
          if (!colocated) {
            skipping = known(token);
            if (!skipping) out.push_back({std::string(token)});
          } else if (!skipping && !known(token)) {
            out.back().emplace_back(token);
          }
          return true;
        },
        true);
  }
  return out;
}

}  // namespace mivo::app
