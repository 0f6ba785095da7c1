#include "app/store/passage.h"

#include <algorithm>
#include <unordered_map>

#include "app/import/plain_text.h"
#include "app/store/local_time.h"

namespace mivo::app {
namespace {

// The tokenizer's arguments as the index's schema gives them after "porter".
const char* const kTokenizerArguments[] = {kWordTokenizer};

// How often, in tokens, a scan calls its check.
constexpr std::size_t kCheckEvery = 4096;

struct Token {
  std::size_t start, end;
  int term;  // index in the terms, or -1
};

// The tokens of one section, scanned up to the point where no later window
// can hold more terms than the best found, and that best window.
struct Scan {
  std::vector<Token> tokens;
  bool complete = true;  // every token of the text is in `tokens`
  int always = 0;        // distinct terms that every window holds (a speaker's)
  int best = 0;          // distinct terms in the best window
  std::size_t bestEnd = 0;
};

// The terms of `termIndex` that `words` holds, each once.
std::vector<int> termsIn(const Tokenizer& tokenizer,
                         const std::unordered_map<std::string, int>& termIndex,
                         std::string_view words) {
  std::vector<int> found;
  tokenizer.tokenize(words, [&](std::string_view token, std::size_t, std::size_t) {
    const auto term = termIndex.find(std::string(token));
    if (term != termIndex.end() &&
        std::find(found.begin(), found.end(), term->second) == found.end())
      found.push_back(term->second);
    return true;
  });
  return found;
}

Scan scan(const Tokenizer& tokenizer, const std::unordered_map<std::string, int>& termIndex,
          std::string_view text, const std::vector<int>& always,
          const std::function<void()>& check) {
  Scan out;
  const auto wanted = static_cast<int>(termIndex.size());
  std::vector<int> inWindow(termIndex.size(), 0);
  for (int term : always) inWindow[static_cast<std::size_t>(term)] = 1;
  out.always = static_cast<int>(always.size());
  int distinct = out.always;
  std::size_t stopAt = static_cast<std::size_t>(-1);
  tokenizer.tokenize(text, [&](std::string_view token, std::size_t start, std::size_t end) {
    const std::size_t i = out.tokens.size();
    if (i == stopAt) {
      out.complete = false;
      return false;
    }
    if (i % kCheckEvery == kCheckEvery - 1) check();
    const auto found = termIndex.find(std::string(token));
    const int term = found == termIndex.end() ? -1 : found->second;
    out.tokens.push_back({start, end, term});
    if (term >= 0 && inWindow[static_cast<std::size_t>(term)]++ == 0) ++distinct;
    if (i >= kPassageTokens) {
      const int left = out.tokens[i - kPassageTokens].term;
      if (left >= 0 && --inWindow[static_cast<std::size_t>(left)] == 0) --distinct;
    }
    if (distinct > out.best) {
      out.best = distinct;
      out.bestEnd = i;
      // No later window can do better: read only enough to centre this one.
      if (distinct == wanted) stopAt = i + kPassageTokens;
    }
    return true;
  });
  return out;
}

// The window around the best one's terms, cut out of `text`.
std::string excerpt(std::string_view text, const Scan& found) {
  const std::vector<Token>& tokens = found.tokens;
  if (tokens.empty()) return std::string(text);
  std::size_t first = found.bestEnd + 1 - std::min(found.bestEnd + 1, kPassageTokens);
  std::size_t last = found.bestEnd;
  if (found.best > found.always) {
    // Centre the span from the window's first term to its last.
    while (tokens[first].term < 0) ++first;
    while (tokens[last].term < 0) --last;
    const std::size_t spare = kPassageTokens - (last - first + 1);
    first -= std::min(first, spare / 2);
  }
  last = std::min(tokens.size(), first + kPassageTokens) - 1;
  if (last + 1 - first < kPassageTokens) first = last + 1 - std::min(last + 1, kPassageTokens);
  const bool toEnd = found.complete && last + 1 == tokens.size();
  const std::size_t begin = first == 0 ? 0 : tokens[first].start;
  const std::size_t end = toEnd ? text.size() : tokens[last].end;
  std::string out = begin > 0 ? "…" : "";
  out += text.substr(begin, end - begin);
  if (end < text.size()) out += "…";
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isPunctuation(char c) { return std::string_view(":;,.!?-").find(c) != std::string_view::npos; }

std::string_view withoutTrailingPunctuation(std::string_view word) {
  while (!word.empty() && isPunctuation(word.back())) word.remove_suffix(1);
  return word;
}

}  // namespace

Tokenizer::Tokenizer(const Database& db) {
  fts5_api* api = fullTextSearch(db);
  void* context = nullptr;
  db.check(api->xFindTokenizer(api, "porter", &context, &module_));
  db.check(module_.xCreate(context, const_cast<const char**>(kTokenizerArguments),
                           static_cast<int>(std::size(kTokenizerArguments)), &tokenizer_));
}

Tokenizer::~Tokenizer() {
  if (tokenizer_ != nullptr) module_.xDelete(tokenizer_);
}

void Tokenizer::tokenize(std::string_view text, const TokenFn& token, bool query) const {
  auto call = [](void* context, int, const char* bytes, int size, int start, int end) {
    const auto& fn = *static_cast<const TokenFn*>(context);
    return fn(std::string_view(bytes, static_cast<std::size_t>(size)),
              static_cast<std::size_t>(start), static_cast<std::size_t>(end))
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

std::vector<std::string> Tokenizer::terms(const std::vector<std::string>& words) const {
  std::vector<std::string> out;
  for (const std::string& word : words)
    tokenize(
        word,
        [&](std::string_view token, std::size_t, std::size_t) {
          if (std::find(out.begin(), out.end(), token) == out.end()) out.emplace_back(token);
          return true;
        },
        true);
  return out;
}

std::string passage(const Tokenizer& tokenizer, const std::vector<std::string>& terms,
                    const std::vector<Section>& sections, const std::function<void()>& check) {
  std::unordered_map<std::string, int> termIndex;
  for (std::size_t i = 0; i < terms.size(); ++i) termIndex.emplace(terms[i], static_cast<int>(i));
  // A meeting has few speakers and many segments.
  std::unordered_map<std::string_view, std::vector<int>> speakerTerms;
  const std::vector<int> none;
  const Section* bestSection = nullptr;
  Scan best;
  for (const Section& section : sections) {
    if (section.text.empty()) continue;
    check();
    const std::vector<int>* always = &none;
    if (section.start) {
      auto [found, added] = speakerTerms.try_emplace(section.label);
      if (added) found->second = termsIn(tokenizer, termIndex, section.label);
      always = &found->second;
    }
    Scan found = scan(tokenizer, termIndex, section.text, *always, check);
    if (bestSection == nullptr || found.best > best.best) {
      bestSection = &section;
      best = std::move(found);
      if (best.best == static_cast<int>(terms.size())) break;
    }
  }
  if (bestSection == nullptr) return {};
  const std::string text = excerpt(bestSection->text, best);
  if (bestSection->start)
    return "[" + formatPosition(*bestSection->start) + "] " + bestSection->label + ": " + text;
  return bestSection->label.empty() ? text : bestSection->label + ": " + text;
}

std::optional<std::string> passageInStart(const Tokenizer& tokenizer,
                                          const std::vector<std::string>& terms,
                                          std::string_view start, std::string_view title,
                                          const std::function<void()>& check) {
  // Only whole characters: the bytes of one cut short could read as a
  // letter where the whole is a mark, and make a token the text lacks.
  std::size_t cut = start.size();
  while (cut > 0 && (static_cast<unsigned char>(start[cut - 1]) & 0xc0) == 0x80) --cut;
  if (cut > 0) --cut;
  bool readToEnd = false;
  const std::string_view body = afterTitle(start.substr(0, cut), title, readToEnd);
  if (readToEnd) return std::nullopt;
  std::unordered_map<std::string, int> termIndex;
  for (std::size_t i = 0; i < terms.size(); ++i) termIndex.emplace(terms[i], static_cast<int>(i));
  const Scan found = scan(tokenizer, termIndex, body, {}, check);
  // A scan ends early only at the kPassageTokens-th token after a window
  // that holds every term. The tokens before that one are followed by more
  // of `start`, so the rest of the text cannot change them; the one cut at
  // the end of `start`, if any, lies beyond the passage. The body scanned
  // first wins when it holds every term, and its passage ends before its
  // end, as it would in the whole text.
  if (found.complete) return std::nullopt;
  return excerpt(body, found);
}

std::string noteText(std::string_view markdown) {
  std::string out = plainText(markdown);
  std::string joined;
  joined.reserve(out.size());
  for (char c : out) {
    if (c != '\n') {
      joined += c;
      continue;
    }
    if (!joined.empty() && !isPunctuation(joined.back())) joined += ';';
    joined += ' ';
  }
  return joined;
}

std::string_view afterTitle(std::string_view body, std::string_view title) {
  bool readToEnd = false;
  return afterTitle(body, title, readToEnd);
}

std::string_view afterTitle(std::string_view body, std::string_view title, bool& readToEnd) {
  constexpr std::string_view kEllipsis = "…";
  readToEnd = false;
  if (title.ends_with(kEllipsis)) title.remove_suffix(kEllipsis.size());
  std::size_t at = 0, from = 0;
  bool firstWord = true;
  while (true) {
    while (from < title.size() && isSpace(title[from])) ++from;
    if (from == title.size()) break;
    std::size_t to = from;
    while (to < title.size() && !isSpace(title[to])) ++to;
    while (at < body.size() && isSpace(body[at])) ++at;
    std::size_t wordEnd = at;
    while (wordEnd < body.size() && !isSpace(body[wordEnd])) ++wordEnd;
    if (wordEnd == body.size()) readToEnd = true;
    const std::string_view word = body.substr(at, wordEnd - at);
    // A heading's marks, which a title made from a heading leaves out.
    if (firstWord && !word.empty() && word.find_first_not_of('#') == std::string_view::npos) {
      at = wordEnd;
      continue;
    }
    firstWord = false;
    if (withoutTrailingPunctuation(word) !=
        withoutTrailingPunctuation(title.substr(from, to - from)))
      return body;
    at = wordEnd;
    from = to;
  }
  if (firstWord) return body;
  while (at < body.size() && (isSpace(body[at]) || isPunctuation(body[at]))) ++at;
  if (at == body.size()) readToEnd = true;
  return body.substr(at);
}

}  // namespace mivo::app
