// ItemStore's searches and listings, each within its time limit.
#include <limits>

#include "app/store/item_statements.h"
#include "app/store/item_store.h"
#include "app/store/schema.h"

namespace mivo::app {
namespace {

// What a search reads first of a long text for its passage, and by how much
// it multiplies what it has read each time that does not decide.
constexpr std::size_t kFirstRead = 16 * 1024;
constexpr std::size_t kReadGrowth = 16;

constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

// What a search or a listing past its time limit says.
constexpr const char* kTooBroad =
    "The search was too broad to finish in time. Narrow it: leave out common words, or give "
    "kinds, after or before.";
constexpr const char* kListingTooLong =
    "Listing took too long. Narrow it with kinds, after or before, or a lower limit.";

std::string ftsQuery(const std::vector<std::string>& words) {
  // Each word becomes one FTS5 string: quotes doubled inside, so AND, OR,
  // NOT, NEAR, "*", "^", ":" and parentheses are only text.
  std::string query;
  for (const std::string& word : words) {
    if (!query.empty()) query += ' ';
    query += '"';
    for (char c : word) query += c == '"' ? std::string("\"\"") : std::string(1, c);
    query += '"';
  }
  return query;
}

// What a search's passage is picked from: the body (the text, a note's
// without its Markdown), less the first words when they are the title, a
// meeting's segments, each labelled with its time and speaker, then the
// other fields, each labelled.
// The text of a transcript may be megabytes: it is moved, never copied.
std::vector<Section> sectionsOf(Item&& item) {
  std::string body = item.kind == Kind::note ? noteText(item.text) : std::move(item.text);
  body.erase(0, static_cast<std::size_t>(afterTitle(body, item.title).data() - body.data()));
  std::vector<Section> sections;
  sections.push_back({"", std::move(body), {}});
  for (Segment& segment : item.segments)
    sections.push_back({std::move(segment.speaker), std::move(segment.text), segment.start});
  auto list = [](const std::vector<std::string>& entries, std::string_view separator) {
    std::string out;
    for (const std::string& entry : entries)
      out += (out.empty() ? std::string() : std::string(separator)) + entry;
    return out;
  };
  sections.push_back({"Summary", item.summary, {}});
  sections.push_back({"Tags", list(item.tags, ", "), {}});
  sections.push_back({"Highlights", list(item.highlights, "; "), {}});
  sections.push_back({"Tasks", list(item.tasks, "; "), {}});
  return sections;
}

// The kind, id, title and date of the row a search or listing is on.
Hit readHit(const Statement& s) {
  Hit hit;
  hit.kind = kindNamed(s.text(0)).value_or(Kind::dictation);
  hit.id = s.text(1);
  hit.title = s.text(2);
  hit.date = s.integer(3);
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
  sqlite3_interrupt(db_.handle());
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
      s.bind(1, query);
      bindKinds(s, 2, filter.kinds);
      s.bind(6, filter.after ? keyOf(*filter.after) : kEarliest);
      s.bind(7, filter.before ? keyOf(*filter.before) : kLatest);
      s.bind(8, static_cast<std::int64_t>(filter.limit));
      while (s.step()) {
        hits.push_back(readHit(s));
        numbers.push_back(s.integer(4));
      }
    }
    checkTime();
    // Passages only for the hits shown.
    const std::vector<std::string> terms = tokenizer_->terms(words);
    Blob texts(db_, "items", "text");
    for (std::size_t i = 0; i < hits.size(); ++i)
      hits[i].passage = passageOf(texts, numbers[i], terms);
    return hits;
  });
}

std::string ItemStore::passageOf(Blob& texts, std::int64_t number,
                                 const std::vector<std::string>& terms) {
  Item item;
  {
    Statement& s = statements_->passageSource;
    ResetOnExit resetting(s);
    s.bind(1, number);
    if (!s.step()) return {};
    item.kind = kindNamed(s.text(0)).value_or(Kind::dictation);
    item.title = s.text(1);
    item.summary = s.text(2);
  }
  if (!texts.open(number)) return {};
  const std::size_t size = texts.size();
  const auto check = [this] { checkTime(); };
  // A word of a search is most often found in a text's first kilobytes: read
  // more of a long text only while what was read does not decide. A note's
  // plain text depends on the whole of its Markdown, so it is read whole.
  if (item.kind != Kind::note)
    for (std::size_t read = kFirstRead; read < size; read *= kReadGrowth) {
      texts.read(item.text.size(), read, item.text);
      if (std::optional<std::string> found =
              passageInStart(*tokenizer_, terms, item.text, item.title, check))
        return std::move(*found);
    }
  texts.read(item.text.size(), size, item.text);
  loadLists(number, item);
  return passage(*tokenizer_, terms, sectionsOf(std::move(item)), check);
}

std::vector<std::int64_t> ItemStore::itemsHolding(const std::vector<std::string>& words,
                                                  const Filter& filter) {
  Timed timed(*this, kTooBroad);
  return timed([&] {
    std::vector<std::int64_t> counts;
    Statement& s = statements_->holding;
    for (const std::string& word : words) {
      ResetOnExit resetting(s);
      s.bind(1, ftsQuery({word}));
      bindKinds(s, 2, filter.kinds);
      s.bind(6, filter.after ? keyOf(*filter.after) : kEarliest);
      s.bind(7, filter.before ? keyOf(*filter.before) : kLatest);
      s.bind(8, kCountLimit + 1);
      counts.push_back(s.step() ? s.integer(0) : 0);
    }
    return counts;
  });
}

std::vector<Hit> ItemStore::recent(const Filter& filter) {
  Timed timed(*this, kListingTooLong);
  return timed([&] {
    Statement& s = statements_->recent;
    ResetOnExit resetting(s);
    bindKinds(s, 1, filter.kinds);
    s.bind(5, filter.after.value_or(kEarliest)).bind(6, filter.before.value_or(kLatest));
    s.bind(7, static_cast<std::int64_t>(filter.limit));
    std::vector<Hit> hits;
    while (s.step()) {
      hits.push_back(readHit(s));
      hits.back().preview = s.text(4);
      hits.back().state = stateNamed(s.text(5)).value_or(TranscriptState::done);
      hits.back().failure = s.text(6);
    }
    return hits;
  });
}

}  // namespace mivo::app
