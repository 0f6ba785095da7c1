// ItemStore's searches and listings, each within its time limit.
#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "app/store/item_statements.h"
#include "app/store/item_store.h"
#include "app/store/note_text.h"
#include "app/store/schema.h"
#include "app/store/word_breaker.h"
#include "library/utf8.h"

namespace mivo::app {
namespace {

// What a search's passage reads of a note's Markdown, whose plain text
// depends on the whole of it, and of each field beside the body: far more
// than any note or summary of a person's library holds.
constexpr std::size_t kNoteReadLimit = 1024 * 1024;
constexpr std::size_t kFieldReadLimit = 256 * 1024;

// The most of a text recent() reads for a preview: the 400 characters of
// its first words, at most 4 bytes each.
constexpr std::size_t kPreviewCharacters = 400;
constexpr std::size_t kPreviewReadLimit = 4 * kPreviewCharacters;

constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

// What a search or a listing past its time limit says.
constexpr const char* kTooBroad =
    "The search was too broad to finish in time. Narrow it: leave out common words, or give "
    "kinds, after or before.";
constexpr const char* kListingTooLong =
    "Listing took too long. Narrow it with kinds, after or before, or a lower limit.";

// `text` as one FTS5 string: quotes doubled inside, so AND, OR, NOT, NEAR,
// "*", "^", ":" and parentheses are only text.
void appendString(std::string& query, std::string_view text) {
  query += '"';
  for (char c : text) query += c == '"' ? std::string("\"\"") : std::string(1, c);
  query += '"';
}

std::string ftsQuery(const std::vector<std::string>& words) {
  // Each word must be found. A hyphenated compound is found joined (the
  // tokenizer asks for "Wi-Fi" as wifi, which the index keeps for "Wi-Fi"
  // and "WiFi") or as its parts in a row ("Wi Fi").
  std::string query;
  for (const std::string& word : words) {
    if (!query.empty()) query += " AND ";
    const std::optional<std::string> parts = compoundParts(word);
    if (parts) query += '(';
    appendString(query, word);
    if (parts) {
      query += " OR ";
      appendString(query, *parts);
      query += ')';
    }
  }
  return query;
}

// The words as one FTS5 query for every word but any one of them.
std::string allButOneQuery(const std::vector<std::string>& words) {
  std::string query;
  for (std::size_t left = 0; left < words.size(); ++left) {
    std::vector<std::string> others = words;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(left));
    query += (left == 0 ? "(" : " OR (") + ftsQuery(others) + ")";
  }
  return query;
}

// `filter` with only the kinds whose items have names of their own:
// dictations' titles are their first words.
Filter titledOnly(const Filter& filter) {
  Filter titled = filter;
  std::erase_if(titled.kinds, [](Kind kind) { return !kindRow(kind).ownTitle; });
  return titled;
}

using TokenSet = std::set<std::string, std::less<>>;

// The tokens of `name` with their other spellings, as the index holds them.
TokenSet tokensOf(const Tokenizer& tokenizer, std::string_view name) {
  TokenSet tokens;
  tokenizer.tokenize(name, [&](std::string_view token, std::size_t, std::size_t, bool) {
    tokens.emplace(token);
    return true;
  });
  return tokens;
}

// Every spelling of `terms`, added to `spellings`.
void addSpellings(const Terms& terms, TokenSet& spellings) {
  for (const std::vector<std::string>& term : terms) spellings.insert(term.begin(), term.end());
}

// How many of a name's `tokens` the query's `spellings` do not hold.
std::size_t othersIn(const TokenSet& tokens, const TokenSet& spellings) {
  return static_cast<std::size_t>(
      std::count_if(tokens.begin(), tokens.end(),
                    [&spellings](const std::string& token) { return !spellings.contains(token); }));
}

// How many of the newest items whose names (title and aliases) hold the
// words ItemStore::named() looks at, for every word and for all but one:
// names that hold a query's words are few, and a word common in titles
// costs no more than this.
constexpr std::int64_t kNamedCandidates = 100;

// How many of ItemStore::holdingMost()'s candidates, best by the words known
// to be held, are checked for the words whose items were too many to list.
constexpr std::size_t kCheckedCandidates = 64;

// Binds the filter's kinds and dates to a statement on the full-text rows.
void bindFilter(Statement& s, const Filter& filter) {
  bindKinds(s, filter.kinds);
  s.bind(":after", filter.after ? keyOf(*filter.after) : kEarliest);
  s.bind(":before", filter.before ? keyOf(*filter.before) : kLatest);
}

// The fields beside the body that a search's passage is picked from, each
// labelled: those that only name the item last, shown when nothing else has
// text.
std::vector<Section> otherSections(const Item& item) {
  auto list = [](const std::vector<std::string>& entries, std::string_view separator) {
    std::string out;
    for (const std::string& entry : entries)
      out += (out.empty() ? std::string() : std::string(separator)) + entry;
    return out;
  };
  return {{"Summary", item.summary},
          {"Properties", list(item.properties, "; ")},
          {"Highlights", list(item.highlights, "; ")},
          {"Tasks", list(item.tasks, "; ")},
          {"Tags", list(item.tags, ", "), std::nullopt, true},
          {"Aliases", list(item.aliases, ", "), std::nullopt, true}};
}

// A note's Markdown from the open `texts`, whole up to kNoteReadLimit, and
// there cut after a whole word where one ends near the limit.
std::string noteMarkdown(const StoredText& texts) {
  std::string markdown;
  texts.read(0, std::min(texts.size(), kNoteReadLimit + 1), markdown);
  if (markdown.size() > kNoteReadLimit) {
    const std::size_t space = markdown.find_last_of(" \t\n", kNoteReadLimit - 1);
    markdown.resize(space != std::string::npos && kNoteReadLimit - space < 64 * 1024
                        ? space + 1
                        : utf8Boundary(markdown, kNoteReadLimit));
  }
  return markdown;
}

// How many bytes of `text` are its first `count` characters as SQLite's
// substr() counts them: each byte from 0xc0 up starts a character with the
// continuation bytes after it, and a zero byte ends the text.
std::size_t firstCharacters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size() && text[at] != '\0'; ++n)
    if (static_cast<unsigned char>(text[at++]) >= 0xc0)
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
  return at;
}

// The kind, id, title, date and file of the row a search or listing is on.
Hit readHit(const Statement& s) {
  Hit hit;
  hit.kind = kindNamed(s.text(0)).value_or(Kind::dictation);
  hit.id = s.text(1);
  hit.title = s.text(2);
  hit.date = s.integer(3);
  hit.fromFile = s.integer(5) != 0;
  return hit;
}

}  // namespace

// Arms the deadline of one search or listing for as long as it lives, and
// turns the failure of an interrupted statement into the call's own error.
class ItemStore::Timed {
 public:
  Timed(ItemStore& store, const char* tooLong) : store_(store) {
    store_.tooLong_ = tooLong;
    store_.deadline_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(store_.timeLimit_.load());
  }
  ~Timed() { store_.deadline_.reset(); }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

  template <typename Run>
  auto operator()(Run run) -> decltype(run()) {
    try {
      auto result = run();
      store_.checkTime();
      return result;
    } catch (const Error& error) {
      // "interrupted" from SQLite: say why instead.
      if (error.source == Error::Source::store) store_.checkTime();
      throw;
    }
  }

 private:
  ItemStore& store_;
};

bool ItemStore::overdue() const {
  return deadline_ && (stopping_.load() || std::chrono::steady_clock::now() >= *deadline_);
}

void ItemStore::checkTime() const {
  if (stopping_.load()) throw Error("Mivo is stopping, so it cut this call short.");
  if (overdue()) throw Error(tooLong_);
}

void ItemStore::interrupt() {
  stopping_ = true;
  db_.interrupt();
}

std::vector<Hit> ItemStore::search(const std::vector<std::string>& words, const Filter& filter) {
  Timed timed(*this, kTooBroad);
  return timed([&] {
    const std::string query = ftsQuery(words);
    std::vector<Hit> hits;
    std::vector<std::int64_t> numbers;
    {
      Statement& s = statements_->search;
      ResetOnExit resetting(s);
      s.bind(":query", query);
      bindFilter(s, filter);
      s.bind(":limit", static_cast<std::int64_t>(filter.limit));
      while (s.step()) {
        hits.push_back(readHit(s));
        numbers.push_back(s.integer(4));
      }
    }
    checkTime();
    // Passages only for the hits shown.
    const Terms terms = tokenizer_->terms(words);
    StoredText texts(db_, "items", "text"), summaries(db_, "items", "summary");
    for (std::size_t i = 0; i < hits.size(); ++i)
      hits[i].passage = passageOf(texts, summaries, hits[i], numbers[i], terms);
    return hits;
  });
}

std::string ItemStore::passageOf(StoredText& texts, StoredText& summaries, const Hit& hit,
                                 std::int64_t number, const Terms& terms) {
  if (!texts.open(number)) return {};
  Item item;
  item.summary = textPrefix(summaries, number, kFieldReadLimit);
  loadListsOnly(number, item, kFieldReadLimit);
  // A meeting's segments, one at a time, as the passage asks for them.
  Statement& segments = statements_->segments;
  ResetOnExit resettingSegments(segments);
  segments.bind(1, number);
  const auto readSegment = [&segments](Section& next) {
    if (!segments.step()) return false;
    next.label = segments.text(0);
    next.start = segments.real(1);
    next.timed = isTimed(Segment{{}, segments.real(1), segments.real(2), {}});
    next.text = segments.text(3);
    return true;
  };
  const auto check = [this] { checkTime(); };
  // The text, read in pieces as the passage asks for them; a note's plain
  // text, which depends on the whole of its Markdown, given whole.
  std::string note;
  ReadText body;
  if (kindRow(hit.kind).markdown) {
    note = noteText(noteMarkdown(texts));
    body = wholeText(note);
  } else {
    body = [&texts, read = std::size_t{0}](std::string& out, std::size_t most) mutable {
      if (read == texts.size()) return false;
      const std::size_t to = std::min(texts.size(), read + most);
      texts.read(read, to, out);
      read = to;
      return true;
    };
  }
  return passage(*tokenizer_, terms, body, hit.title, readSegment, otherSections(item), check);
}

std::vector<std::int64_t> ItemStore::itemsHolding(const std::vector<std::string>& words,
                                                  const Filter& filter) {
  Timed timed(*this, kTooBroad);
  return timed([&] {
    std::vector<std::int64_t> counts;
    Statement& s = statements_->holding;
    for (const std::string& word : words) {
      ResetOnExit resetting(s);
      s.bind(":query", ftsQuery({word}));
      bindFilter(s, filter);
      s.bind(":limit", kCountLimit + 1);
      counts.push_back(s.step() ? s.integer(0) : 0);
    }
    return counts;
  });
}

bool ItemStore::rowHolds(std::int64_t row, const std::vector<std::string>& words) {
  checkTime();
  Statement& s = statements_->holds;
  ResetOnExit resetting(s);
  s.bind(":query", ftsQuery(words));
  s.bind(":row", row);
  return s.step();
}

std::vector<Hit> ItemStore::named(const std::vector<std::string>& words, const Filter& filter,
                                  std::size_t most) {
  Timed timed(*this, kTooBroad);
  return timed([&] {
    const Filter titled = titledOnly(filter);
    std::vector<Hit> hits;
    if (titled.kinds.empty() || words.empty() || most == 0) return hits;
    // A name holding all but one of two words is named only when its item
    // holds the other: "Priya budget" names the meeting "Q4 budget review"
    // where Priya speaks, not every note with "budget" in its title.
    const bool allButOne = words.size() >= 2 && words.size() <= kNamedAllButOneWords;
    std::vector<Terms> wordTerms;
    for (const std::string& word : words) wordTerms.push_back(tokenizer_->terms({word}));
    TokenSet querySpellings;
    for (const Terms& terms : wordTerms) addSpellings(terms, querySpellings);
    struct Named {
      Hit hit;
      std::int64_t row = 0;
      std::size_t others = 0;  // words of the name that the query does not hold
    };
    // How well `name` names the query, when it holds the words it must.
    const auto judge = [&](const std::string& name) -> std::optional<Named> {
      const TokenSet tokens = tokensOf(*tokenizer_, name);
      // A term is held where any of its spellings stands.
      const auto holds = [&tokens](const std::vector<std::string>& spellings) {
        return std::any_of(spellings.begin(), spellings.end(),
                           [&](const std::string& spelling) { return tokens.contains(spelling); });
      };
      Named named;
      for (std::size_t i = 0; i < words.size(); ++i)
        if (!std::all_of(wordTerms[i].begin(), wordTerms[i].end(), holds))
          named.hit.lacking.push_back(words[i]);
      if (named.hit.lacking.size() > (allButOne ? 1u : 0u)) return std::nullopt;
      named.others = othersIn(tokens, querySpellings);
      return named;
    };
    // Every word before all but one, a title before an alias, fewer other words.
    const auto rank = [](const Named& named) {
      return std::tuple(named.hit.lacking.size(), !named.hit.alias.empty(), named.others);
    };
    std::vector<Named> found;
    std::set<std::int64_t> seen;
    const std::string queries[] = {ftsQuery(words), allButOne ? allButOneQuery(words) : ""};
    for (std::size_t pass = 0; pass < std::size(queries); ++pass) {
      const std::string& query = queries[pass];
      if (query.empty()) continue;
      Statement& s = statements_->naming;
      ResetOnExit resetting(s);
      s.bind(":query", query);
      bindFilter(s, titled);
      s.bind(":limit", kNamedCandidates);
      while (s.step()) {
        const std::int64_t row = s.integer(6);
        if (!seen.insert(row).second) continue;
        const Hit hit = readHit(s);
        std::optional<Named> best = judge(hit.title);
        // An item of the second pass has no name holding every word (its
        // names would have held them all, in the first), so a title
        // lacking one is as good as a name of it gets: its aliases are not
        // read.
        if (!best || best->hit.lacking.size() > pass) {
          // The index of names holds the aliases with the title.
          Statement& aliases = statements_->lists;
          ResetOnExit resettingAliases(aliases);
          aliases.bind(1, s.integer(4)).bind(2, "alias");
          while (aliases.step()) {
            const std::string alias = aliases.text(0);
            std::optional<Named> byAlias = judge(alias);
            if (!byAlias) continue;
            byAlias->hit.alias = alias;
            if (!best || rank(*byAlias) < rank(*best)) best = std::move(byAlias);
          }
        }
        if (!best) continue;
        std::vector<std::string> lacking = std::move(best->hit.lacking);
        std::string alias = std::move(best->hit.alias);
        best->hit = hit;
        best->hit.lacking = std::move(lacking);
        best->hit.alias = std::move(alias);
        best->row = row;
        found.push_back(std::move(*best));
      }
    }
    std::sort(found.begin(), found.end(), [&rank](const Named& a, const Named& b) {
      return std::pair(rank(a), b.row) < std::pair(rank(b), a.row);
    });
    // A name that lacks a word comes after the names whose items hold it
    // elsewhere, which then lack nothing. They are asked of the index in
    // turn, best first, only until `most` are found.
    std::vector<Named> lacking;
    for (Named& named : found) {
      if (hits.size() == most) break;
      if (!named.hit.lacking.empty()) {
        if (!rowHolds(named.row, named.hit.lacking)) {
          if (words.size() >= 3) lacking.push_back(std::move(named));
          continue;
        }
        named.hit.lacking.clear();
      }
      hits.push_back(std::move(named.hit));
    }
    for (std::size_t i = 0; i < lacking.size() && hits.size() < most; ++i)
      hits.push_back(std::move(lacking[i].hit));
    return hits;
  });
}

std::vector<Hit> ItemStore::holdingMost(const std::vector<std::string>& words,
                                        const std::vector<std::int64_t>& counts,
                                        const Filter& filter, std::size_t most) {
  Timed timed(*this, kTooBroad);
  return timed([&] {
    struct Candidate {
      Hit hit;
      std::int64_t number = 0;
      std::uint64_t held = 0;   // bit i: holds words[i]
      std::uint64_t named = 0;  // bit i: its title or an alias holds words[i]
      std::size_t others = 0;   // words of its title that the query does not hold
    };
    std::map<std::int64_t, Candidate, std::greater<>> byRow;  // newest first
    // Adds the rows of `query` in `statement`, at most `limit`, as holding
    // the words of `bits` (in their names too when `naming`); returns how
    // many there were.
    const auto collect = [&](Statement& s, const std::string& query, const Filter& within,
                             std::int64_t limit, std::uint64_t bits, bool naming) {
      ResetOnExit resetting(s);
      s.bind(":query", query);
      bindFilter(s, within);
      s.bind(":limit", limit);
      std::int64_t rows = 0;
      for (; s.step(); ++rows) {
        Candidate& candidate = byRow[s.integer(6)];
        if (candidate.held == 0) {
          candidate.hit = readHit(s);
          candidate.number = s.integer(4);
        }
        candidate.held |= bits;
        if (naming) candidate.named |= bits;
      }
      return rows;
    };
    std::vector<std::string> present;
    std::uint64_t presentBits = 0;
    for (std::size_t i = 0; i < words.size() && i < 64; ++i)
      if (counts[i] > 0) {
        present.push_back(words[i]);
        presentBits |= std::uint64_t{1} << i;
      }
    if (present.empty() || most == 0) return std::vector<Hit>{};
    // With a word in no item, the items holding all the others are the best;
    // when there are fewer of them than asked for, the items holding fewer
    // words join them, as when every word is in some item.
    if (present.size() < words.size())
      collect(statements_->search, ftsQuery(present), filter, static_cast<std::int64_t>(most),
              presentBits, false);
    // Each word's items, the newest kCountLimit + 1 of a common one: whether
    // the best of them hold the words whose items were cut there is asked of
    // the index for each.
    std::uint64_t unknown = presentBits;
    if (byRow.size() < most) {
      unknown = 0;
      for (std::size_t i = 0; i < words.size() && i < 64; ++i)
        if (counts[i] > 0 && collect(statements_->search, ftsQuery({words[i]}), filter,
                                     kCountLimit + 1, std::uint64_t{1} << i, false) > kCountLimit)
          unknown |= std::uint64_t{1} << i;
    }
    // The items whose names hold a word, the word's items cut or not: a note
    // named "Bike" is what "bike cost" asks about before the daily notes that
    // mention a bike. Dictations' titles are their first words, no names.
    const Filter titled = titledOnly(filter);
    if (!titled.kinds.empty())
      for (std::size_t i = 0; i < words.size() && i < 64; ++i)
        if (counts[i] > 0)
          collect(statements_->naming, ftsQuery({words[i]}), titled, kNamedCandidates,
                  std::uint64_t{1} << i, true);
    // Of names holding as many words, the one with the fewest others names
    // the query best: "Bike" before "Kubernetes cost tips" for "bike cost".
    TokenSet querySpellings;
    addSpellings(tokenizer_->terms(present), querySpellings);
    for (auto& [row, candidate] : byRow)
      if (candidate.named != 0)
        candidate.others = othersIn(tokensOf(*tokenizer_, candidate.hit.title), querySpellings);
    // The rarer the words an item holds, the more they tell of it.
    const auto commonness = [&](std::uint64_t held) {
      std::int64_t sum = 0;
      for (std::size_t i = 0; i < words.size() && i < 64; ++i)
        if (held >> i & 1) sum += counts[i];
      return sum;
    };
    std::vector<std::pair<std::int64_t, Candidate>> ranked(std::make_move_iterator(byRow.begin()),
                                                           std::make_move_iterator(byRow.end()));
    // Most words, then most words in its names and the fewest others there,
    // then the rarer words, then the newest.
    const auto key = [&commonness](const auto& candidate) {
      return std::tuple(std::popcount(candidate.second.held), std::popcount(candidate.second.named),
                        -static_cast<std::int64_t>(candidate.second.others),
                        -commonness(candidate.second.held), candidate.first);
    };
    const auto better = [&key](const auto& a, const auto& b) { return key(a) > key(b); };
    std::sort(ranked.begin(), ranked.end(), better);
    if (ranked.size() > kCheckedCandidates) ranked.resize(kCheckedCandidates);
    for (auto& [row, candidate] : ranked)
      for (std::size_t i = 0; i < words.size() && i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (!(unknown & bit) || (candidate.held & bit)) continue;
        if (rowHolds(row, {words[i]})) candidate.held |= bit;
      }
    std::sort(ranked.begin(), ranked.end(), better);
    if (ranked.size() > most) ranked.resize(most);
    checkTime();
    std::vector<Hit> hits;
    StoredText texts(db_, "items", "text"), summaries(db_, "items", "summary");
    for (auto& [row, candidate] : ranked) {
      std::vector<std::string> held;
      for (std::size_t i = 0; i < words.size(); ++i)
        (i < 64 && (candidate.held >> i & 1) ? held : candidate.hit.lacking).push_back(words[i]);
      candidate.hit.passage =
          passageOf(texts, summaries, candidate.hit, candidate.number, tokenizer_->terms(held));
      hits.push_back(std::move(candidate.hit));
    }
    return hits;
  });
}

std::vector<Hit> ItemStore::recent(const Filter& filter) {
  Timed timed(*this, kListingTooLong);
  return timed([&] {
    Statement& s = statements_->recent;
    ResetOnExit resetting(s);
    bindKinds(s, filter.kinds);
    s.bind(":after", filter.after.value_or(kEarliest));
    s.bind(":before", filter.before.value_or(kLatest));
    s.bind(":limit", static_cast<std::int64_t>(filter.limit));
    std::vector<Hit> hits;
    std::vector<std::int64_t> numbers;
    while (s.step()) {
      hits.push_back(readHit(s));
      numbers.push_back(s.integer(4));
      hits.back().state = stateNamed(s.text(6)).value_or(TranscriptState::done);
      hits.back().failure = s.text(7);
    }
    s.reset();
    // The first words of the text, or else of the summary: read only as far
    // as a preview shows, whatever the item's size.
    StoredText texts(db_, "items", "text"), summaries(db_, "items", "summary");
    for (std::size_t i = 0; i < hits.size(); ++i) {
      std::string& preview = hits[i].preview;
      if (!texts.open(numbers[i]) || texts.size() == 0) {
        preview = textPrefix(summaries, numbers[i], kPreviewSummaryBytes);
        continue;
      }
      texts.read(0, std::min(texts.size(), kPreviewReadLimit), preview);
      preview.resize(firstCharacters(preview, kPreviewCharacters));
    }
    return hits;
  });
}

}  // namespace mivo::app
