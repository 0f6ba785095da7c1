#include "app/store/item_store.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "library/utf8.h"

namespace mivo::app {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE items(
  number INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK (kind IN ({kinds})),
  title TEXT NOT NULL,
  date INTEGER NOT NULL,
  duration INTEGER NOT NULL DEFAULT 0,
  app TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  video TEXT,
  state TEXT NOT NULL DEFAULT 'done' CHECK (state IN ('running', 'done', 'failed')),
  text_key INTEGER UNIQUE,
  failure TEXT NOT NULL DEFAULT '',
  source_size INTEGER,
  source_mtime INTEGER
);
CREATE INDEX items_by_date ON items(date);
CREATE INDEX items_by_video ON items(video) WHERE video IS NOT NULL;
CREATE INDEX items_by_source ON items(source) WHERE kind = 'transcript';
CREATE TABLE item_lists(
  item INTEGER NOT NULL REFERENCES items(number) ON DELETE CASCADE,
  list TEXT NOT NULL CHECK (list IN ('tag', 'highlight', 'task', 'speaker')),
  position INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (item, list, position)
) WITHOUT ROWID;
CREATE TABLE segments(
  item INTEGER NOT NULL REFERENCES items(number) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  speaker TEXT NOT NULL,
  start_at REAL NOT NULL,
  end_at REAL NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (item, position)
) WITHOUT ROWID;
CREATE VIRTUAL TABLE items_text USING fts5(
  title, body, summary, extra, tokenize = 'porter unicode61 remove_diacritics 2');
CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
)sql";

// The schema with the kinds' names written into the CHECK of items.kind.
std::string schema() {
  std::string names;
  for (Kind kind : kAllKinds)
    names += (names.empty() ? "'" : ", '") + std::string(kindName(kind)) + "'";
  std::string sql = kSchema;
  const std::string_view placeholder = "{kinds}";
  return sql.replace(sql.find(placeholder), placeholder.size(), names);
}

constexpr const char* kItemColumns =
    "number, kind, id, title, date, duration, app, text, summary, source, state, failure, "
    "source_size, source_mtime";
constexpr int kItemColumnCount = 14;

// Items added at once beyond which add() writes them as a BulkWrite.
constexpr std::size_t kLargeAdd = 1000;

// What a search reads first of a long text for its passage, and by how much
// it multiplies what it has read each time that does not decide.
constexpr std::size_t kFirstRead = 16 * 1024;
constexpr std::size_t kReadGrowth = 16;

// The states that items.state's CHECK allows.
bool isState(std::string_view state) {
  return state == "running" || state == "done" || state == "failed";
}

// What a large add() sets on its connection for as long as it runs.
class BulkWrite {
 public:
  // `checked`: every row to be written is known to pass the schema's CHECKs.
  BulkWrite(Database& db, bool checked) : db_(db), checked_(checked) {
    // One transaction of many items outgrows SQLite's default page cache of
    // 2 MB, which then spills pages to the log and reads them back for every
    // item; this keeps them in memory instead.
    db_.execute("PRAGMA cache_size = -262144");
    // SQLite builds a temporary table for each CHECK's list of allowed names
    // (kinds, states, lists) on every row it writes, which costs more than
    // the row. Kinds and list names come from this code and the states were
    // looked at, so the rows pass without them.
    if (checked_) db_.execute("PRAGMA ignore_check_constraints = ON");
  }
  ~BulkWrite() {
    try {
      if (checked_) db_.execute("PRAGMA ignore_check_constraints = OFF");
      db_.execute("PRAGMA cache_size = -2000");
    } catch (const Error&) {
      // Only speed depends on these; a closed or failing connection keeps them.
    }
  }
  BulkWrite(const BulkWrite&) = delete;
  BulkWrite& operator=(const BulkWrite&) = delete;

 private:
  Database& db_;
  bool checked_;
};

constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

// The full-text index keys each item by its date in the high bits, so that
// "newest first" is the index's own order and a search stops after `limit`
// hits instead of sorting every match. The low bits tell apart items of the
// same second.
constexpr int kKeyShift = 20;
constexpr std::int64_t kKeyDateLimit = std::int64_t{1} << (62 - kKeyShift);
constexpr std::int64_t kKeyLowBits = (std::int64_t{1} << kKeyShift) - 1;

std::int64_t keyOf(std::int64_t date) {
  return std::clamp(date, -kKeyDateLimit, kKeyDateLimit) * (std::int64_t{1} << kKeyShift);
}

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

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Binds the kinds to four parameters from `first` on; unused ones are NULL,
// which matches nothing in "kind IN (...)".
void bindKinds(Statement& s, int first, const std::vector<Kind>& kinds) {
  for (int i = 0; i < static_cast<int>(kAllKinds.size()); ++i) {
    if (i < static_cast<int>(kinds.size()))
      s.bind(first + i, kindName(kinds[static_cast<std::size_t>(i)]));
    else
      s.bindNull(first + i);
  }
}

// What a search's passage is picked from: the body (the text, a note's
// without its Markdown, a meeting's segments), less the first words when
// they are the title, then the other fields, each labelled.
// The text of a transcript may be megabytes: it is moved, never copied.
std::vector<Section> sectionsOf(Item&& item) {
  std::string body = item.kind == Kind::note ? noteText(item.text) : std::move(item.text);
  for (const Segment& s : item.segments) body += s.speaker + ": " + s.text + "\n";
  body.erase(0, static_cast<std::size_t>(afterTitle(body, item.title).data() - body.data()));
  std::vector<Section> sections;
  sections.push_back({"", std::move(body)});
  auto list = [](const std::vector<std::string>& entries, std::string_view separator) {
    std::string out;
    for (const std::string& entry : entries)
      out += (out.empty() ? std::string() : std::string(separator)) + entry;
    return out;
  };
  sections.push_back({"Summary", item.summary});
  sections.push_back({"Tags", list(item.tags, ", ")});
  sections.push_back({"Highlights", list(item.highlights, "; ")});
  sections.push_back({"Tasks", list(item.tasks, "; ")});
  return sections;
}

Hit readHit(const Statement& s) {
  return Hit{kindNamed(s.text(0)).value_or(Kind::dictation),
             s.text(1),
             s.text(2),
             s.integer(3),
             s.text(4),
             "done",
             {}};
}

}  // namespace

struct ItemStore::Statements {
  explicit Statements(const Database& db)
      : search(db,
               "SELECT i.kind, i.id, i.title, i.date, i.number FROM items_text "
               "JOIN items i ON i.text_key = items_text.rowid "
               "WHERE items_text MATCH ?1 AND i.kind IN (?2, ?3, ?4, ?5) "
               "AND items_text.rowid >= ?6 AND items_text.rowid < ?7 "
               "ORDER BY items_text.rowid DESC LIMIT ?8"),
        holding(db,
                "SELECT count(*) FROM (SELECT 1 FROM items_text "
                "JOIN items i ON i.text_key = items_text.rowid "
                "WHERE items_text MATCH ?1 AND i.kind IN (?2, ?3, ?4, ?5) "
                "AND items_text.rowid >= ?6 AND items_text.rowid < ?7 LIMIT ?8)"),
        passageSource(db, "SELECT kind, title, summary FROM items WHERE number = ?1"),
        recent(db,
               "SELECT kind, id, title, date, "
               "CASE WHEN text <> '' THEN substr(text, 1, 400) ELSE summary END, state, failure "
               "FROM items WHERE kind IN (?1, ?2, ?3, ?4) AND date >= ?5 AND date < ?6 "
               "ORDER BY date DESC, number DESC LIMIT ?7"),
        find(db, (std::string("SELECT ") + kItemColumns + " FROM items WHERE id = ?1").c_str()),
        findVideo(db, (std::string("SELECT ") + kItemColumns +
                       " FROM items WHERE video = ?1 AND kind = 'transcript' "
                       "ORDER BY date DESC LIMIT 1")
                          .c_str()),
        findFile(db, (std::string("SELECT ") + kItemColumns +
                      " FROM items WHERE source = ?1 AND kind = 'transcript' "
                      "ORDER BY date DESC LIMIT 1")
                         .c_str()),
        lists(db, "SELECT list, text FROM item_lists WHERE item = ?1 ORDER BY list, position"),
        segments(db,
                 "SELECT speaker, start_at, end_at, text FROM segments WHERE item = ?1 ORDER BY "
                 "position"),
        setting(db, "SELECT value FROM settings WHERE key = ?1") {}

  Statement search, holding, passageSource, recent, find, findVideo, findFile, lists, segments,
      setting;
};

ItemStore::ItemStore(const std::string& path) : db_(path) {
  db_.execute("PRAGMA foreign_keys = ON");
  migrate();
  statements_ = std::make_unique<Statements>(db_);
  tokenizer_ = std::make_unique<Tokenizer>(db_);
  // Every 1000 virtual machine steps, a few microseconds apart: a timed call
  // ends soon after its deadline.
  sqlite3_progress_handler(
      db_.handle(), 1000,
      [](void* store) { return static_cast<ItemStore*>(store)->overdue() ? 1 : 0; }, this);
}

ItemStore::~ItemStore() = default;

void ItemStore::migrate() {
  // journal_mode cannot change inside a transaction; WAL stays set in the file.
  db_.execute("PRAGMA journal_mode = WAL");
  auto version = [this] {
    Statement s(db_, "PRAGMA user_version");
    s.step();
    return s.integer(0);
  };
  if (version() == kSchemaVersion) return;
  Transaction transaction(db_);
  // Another connection may have made the schema while this one waited.
  const std::int64_t found = version();
  if (found > kSchemaVersion)
    throw Error(
        "the library was made by a newer mivo-app (schema version " + std::to_string(found) + ")",
        Error::Source::store);
  if (found == 0) db_.execute(schema().c_str());
  if (found == 1) db_.execute("ALTER TABLE items ADD COLUMN failure TEXT NOT NULL DEFAULT ''");
  if (found == 1 || found == 2)
    db_.execute(
        "ALTER TABLE items ADD COLUMN source_size INTEGER;"
        "ALTER TABLE items ADD COLUMN source_mtime INTEGER;"
        "CREATE INDEX items_by_source ON items(source) WHERE kind = 'transcript';");
  db_.execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  transaction.commit();
}

std::vector<std::string> ItemStore::add(std::vector<Item> items, AddCounts* counts,
                                        const std::function<void(std::size_t)>& progress) {
  {
    // A second item with an id already given would silently replace the first.
    std::unordered_set<std::string_view> seen;
    std::set<std::string_view> twice;
    seen.reserve(items.size());
    for (const Item& item : items)
      if (!item.id.empty() && !seen.insert(item.id).second) twice.insert(item.id);
    if (!twice.empty()) {
      std::string names;
      for (std::string_view id : twice) names += (names.empty() ? "" : ", ") + std::string(id);
      throw Error("more than one item has the id " + names + ", so nothing was imported");
    }
  }
  AddCounts done;
  std::optional<BulkWrite> bulk;
  if (items.size() > kLargeAdd)
    bulk.emplace(db_, std::all_of(items.begin(), items.end(),
                                  [](const Item& item) { return isState(item.state); }));
  Transaction transaction(db_);
  Statement existing(
      db_, (std::string("SELECT ") + kItemColumns + ", text_key FROM items WHERE id = ?1").c_str());
  Statement removeText(
      db_, "DELETE FROM items_text WHERE rowid = (SELECT text_key FROM items WHERE number = ?1)");
  Statement keyTaken(db_, "SELECT 1 FROM items WHERE text_key = ?1");
  Statement lastNumber(db_, "SELECT max(number) FROM items");
  Statement remove(db_, "DELETE FROM items WHERE number = ?1");
  Statement insert(
      db_,
      "INSERT INTO items(number, text_key, id, kind, title, date, duration, app, text, "
      "summary, source, video, state, failure, source_size, source_mtime) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
  Statement insertList(
      db_, "INSERT INTO item_lists(item, list, position, text) VALUES (?1, ?2, ?3, ?4)");
  Statement insertSegment(db_,
                          "INSERT INTO segments(item, position, speaker, start_at, end_at, text) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  Statement insertText(db_,
                       "INSERT INTO items_text(rowid, title, body, summary, extra) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)");
  // The number SQLite would give the next row: one past the highest.
  auto nextNumber = [&lastNumber] {
    ResetOnExit resetting(lastNumber);
    lastNumber.step();
    return lastNumber.integer(0) + 1;
  };
  std::int64_t number = nextNumber();
  // In a library that held nothing, every id and key there is one this call
  // wrote, so they are looked up in memory instead of in the file.
  const bool wasEmpty = number == 1;
  std::unordered_set<std::string_view> idsWritten;
  std::unordered_set<std::int64_t> keysWritten;
  if (wasEmpty) {
    idsWritten.reserve(items.size());
    keysWritten.reserve(items.size());
  }
  // The full-text rows go in last, in key order: FTS5 writes its pending
  // terms out as a new segment whenever a key is lower than the one before.
  // An item written earlier in this call can be replaced by a later one
  // (made ids): its row must then not go in.
  std::vector<std::pair<std::int64_t, const Item*>> texts;
  std::unordered_map<std::int64_t, std::size_t> textOfKey;
  texts.reserve(items.size());
  textOfKey.reserve(items.size());
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (Item& item : items) {
    if (progress && ids.size() % 256 == 0) progress(ids.size());
    const bool madeId = item.id.empty();
    if (item.kind == Kind::meeting && item.speakers.empty())
      item.speakers = speakersOf(item.segments);
    std::optional<Item> found;
    std::int64_t replacing = 0, replacedKey = 0;
    for (int salt = 0;; ++salt) {
      if (madeId) item.id = makeId(item, salt);
      if (wasEmpty && !idsWritten.contains(item.id)) break;
      ResetOnExit resetting(existing);
      existing.bind(1, item.id);
      if (!existing.step()) break;
      // A made id that names another item is a collision: try the next one.
      if (madeId && !(existing.text(1) == kindName(item.kind) && existing.integer(4) == item.date &&
                      existing.text(3) == item.title))
        continue;
      replacing = existing.integer(0);
      replacedKey = existing.integer(kItemColumnCount);  // text_key, after kItemColumns
      found = itemOfRow(existing);
      break;
    }
    if (replacing != 0) {
      loadLists(replacing, *found);
      if (*found == item) {
        ++done.unchanged;
        ids.push_back(item.id);
        continue;
      }
      removeText.bind(1, replacing).run();
      remove.bind(1, replacing).run();
      keysWritten.erase(replacedKey);
      if (const auto pending = textOfKey.find(replacedKey); pending != textOfKey.end()) {
        texts[pending->second].second = nullptr;
        textOfKey.erase(pending);
      }
      number = nextNumber();
      ++done.replaced;
    } else {
      ++done.added;
    }
    const std::int64_t itemNumber = number++;
    std::int64_t key = keyOf(item.date) + (itemNumber & kKeyLowBits);
    auto taken = [&] {
      if (wasEmpty) return keysWritten.contains(key);
      ResetOnExit resetting(keyTaken);
      return keyTaken.bind(1, key).step();
    };
    while (taken()) key = keyOf(item.date) + ((key + 1) & kKeyLowBits);
    if (wasEmpty) {
      keysWritten.insert(key);
      idsWritten.insert(item.id);
    }
    const std::optional<std::string> video = youTubeVideo(item.source);
    insert.bind(1, itemNumber).bind(2, key).bind(3, item.id).bind(4, kindName(item.kind));
    insert.bind(5, item.title).bind(6, item.date).bind(7, item.duration).bind(8, item.app);
    insert.bind(9, item.text).bind(10, item.summary).bind(11, item.source);
    insert.bind(13, item.state).bind(14, item.failure);
    if (video)
      insert.bind(12, *video);
    else
      insert.bindNull(12);
    const std::pair<int, const std::optional<std::int64_t>*> known[] = {{15, &item.sourceSize},
                                                                        {16, &item.sourceModified}};
    for (const auto& [index, value] : known) {
      if (*value)
        insert.bind(index, **value);
      else
        insert.bindNull(index);
    }
    insert.run();

    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"tag", &item.tags},
        {"highlight", &item.highlights},
        {"task", &item.tasks},
        {"speaker", &item.speakers}};
    for (const auto& [list, entries] : lists)
      for (std::size_t i = 0; i < entries->size(); ++i)
        insertList.bind(1, itemNumber)
            .bind(2, list)
            .bind(3, static_cast<std::int64_t>(i))
            .bind(4, (*entries)[i])
            .run();
    for (std::size_t i = 0; i < item.segments.size(); ++i) {
      const Segment& s = item.segments[i];
      insertSegment.bind(1, itemNumber)
          .bind(2, static_cast<std::int64_t>(i))
          .bind(3, s.speaker)
          .bind(4, s.start)
          .bind(5, s.end)
          .bind(6, s.text)
          .run();
    }
    textOfKey[key] = texts.size();
    texts.emplace_back(key, &item);
    ids.push_back(item.id);
  }
  std::sort(texts.begin(), texts.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, item] : texts) {
    if (item == nullptr) continue;
    std::string body;
    if (!item->segments.empty()) {
      body = item->text;
      for (const Segment& s : item->segments) body += s.speaker + ": " + s.text + "\n";
    }
    const std::string extra = joined(item->tags) + joined(item->highlights) + joined(item->tasks);
    insertText.bind(1, key)
        .bind(2, item->title)
        .bind(3, item->segments.empty() ? std::string_view(item->text) : std::string_view(body))
        .bind(4, item->summary)
        .bind(5, extra)
        .run();
  }
  transaction.commit();
  if (counts) *counts = done;
  return ids;
}

void ItemStore::remove(const std::vector<std::string>& ids) {
  Transaction transaction(db_);
  Statement number(db_, "SELECT number FROM items WHERE id = ?1");
  Statement removeText(
      db_, "DELETE FROM items_text WHERE rowid = (SELECT text_key FROM items WHERE number = ?1)");
  Statement remove(db_, "DELETE FROM items WHERE number = ?1");
  std::vector<std::int64_t> numbers;
  std::string unknown;
  for (const std::string& id : ids) {
    number.bind(1, id);
    if (number.step())
      numbers.push_back(number.integer(0));
    else
      unknown += (unknown.empty() ? "" : ", ") + id;
    number.reset();
  }
  if (!unknown.empty()) throw Error("no item has the id " + unknown + ", so nothing was deleted");
  // Lists and segments go with their item (ON DELETE CASCADE).
  for (std::int64_t n : numbers) {
    removeText.bind(1, n).run();
    remove.bind(1, n).run();
  }
  transaction.commit();
}

std::vector<Item> ItemStore::all(const std::vector<Kind>& kinds) {
  Statement s(db_, (std::string("SELECT ") + kItemColumns +
                    " FROM items WHERE kind IN (?1, ?2, ?3, ?4) ORDER BY date, id")
                       .c_str());
  bindKinds(s, 1, kinds);
  std::vector<Item> items;
  while (std::optional<Item> item = readItem(s, false)) items.push_back(std::move(*item));
  s.reset();
  return items;
}

std::optional<Item> ItemStore::readItem(Statement& row, bool once) {
  // all() walks many rows and resets its own statement.
  std::optional<ResetOnExit> resetting;
  if (once) resetting.emplace(row);
  if (!row.step()) return std::nullopt;
  Item item = itemOfRow(row);
  loadLists(row.integer(0), item);
  return item;
}

Item ItemStore::itemOfRow(const Statement& row) {
  Item item;
  item.kind = kindNamed(row.text(1)).value_or(Kind::dictation);
  item.id = row.text(2);
  item.title = row.text(3);
  item.date = row.integer(4);
  item.duration = row.integer(5);
  item.app = row.text(6);
  item.text = row.text(7);
  item.summary = row.text(8);
  item.source = row.text(9);
  item.state = row.text(10);
  item.failure = row.text(11);
  if (!row.isNull(12)) item.sourceSize = row.integer(12);
  if (!row.isNull(13)) item.sourceModified = row.integer(13);
  return item;
}

void ItemStore::loadLists(std::int64_t number, Item& item) {
  Statement& lists = statements_->lists;
  ResetOnExit resettingLists(lists);
  lists.bind(1, number);
  while (lists.step()) {
    const std::string list = lists.text(0);
    std::vector<std::string>& entries = list == "tag"         ? item.tags
                                        : list == "highlight" ? item.highlights
                                        : list == "task"      ? item.tasks
                                                              : item.speakers;
    entries.push_back(lists.text(1));
  }
  Statement& segments = statements_->segments;
  ResetOnExit resettingSegments(segments);
  segments.bind(1, number);
  while (segments.step())
    item.segments.push_back(
        {segments.text(0), segments.real(1), segments.real(2), segments.text(3)});
}

std::optional<Item> ItemStore::find(std::string_view id) {
  statements_->find.bind(1, id);
  return readItem(statements_->find);
}

std::optional<Item> ItemStore::findVideo(std::string_view video) {
  statements_->findVideo.bind(1, video);
  return readItem(statements_->findVideo);
}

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

std::optional<Item> ItemStore::findFile(std::string_view path) {
  statements_->findFile.bind(1, path);
  return readItem(statements_->findFile);
}

std::vector<Hit> ItemStore::search(const std::vector<std::string>& words, const Filter& filter) {
  Timed timed(*this,
              "The search was too broad to finish in time. Narrow it: leave out common words, "
              "or give kinds, after or before.");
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
  Timed timed(*this,
              "The search was too broad to finish in time. Narrow it: leave out common words, "
              "or give kinds, after or before.");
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
  Timed timed(*this,
              "Listing took too long. Narrow it with kinds, after or before, or a lower limit.");
  return timed([&] {
    Statement& s = statements_->recent;
    ResetOnExit resetting(s);
    bindKinds(s, 1, filter.kinds);
    s.bind(5, filter.after.value_or(kEarliest)).bind(6, filter.before.value_or(kLatest));
    s.bind(7, static_cast<std::int64_t>(filter.limit));
    std::vector<Hit> hits;
    while (s.step()) {
      hits.push_back(readHit(s));
      hits.back().state = s.text(5);
      hits.back().failure = s.text(6);
    }
    return hits;
  });
}

std::int64_t ItemStore::count() {
  Statement s(db_, "SELECT count(*) FROM items");
  s.step();
  return s.integer(0);
}

std::int64_t ItemStore::failRunning(std::string_view failure) {
  Statement s(db_, "UPDATE items SET state = 'failed', failure = ?1 WHERE state = 'running'");
  s.bind(1, failure).run();
  return sqlite3_changes(db_.handle());
}

std::optional<std::string> ItemStore::setting(std::string_view key) {
  Statement& s = statements_->setting;
  ResetOnExit resetting(s);
  s.bind(1, key);
  std::optional<std::string> value;
  if (s.step()) value = s.text(0);
  return value;
}

void ItemStore::setSetting(std::string_view key, std::string_view value) {
  Statement s(db_,
              "INSERT INTO settings(key, value) VALUES (?1, ?2) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  s.bind(1, key).bind(2, value).run();
}

Integrations ItemStore::integrations() {
  Integrations out;
  out.access = setting("access").value_or("on") != "off";
  for (Kind kind : kAllKinds)
    out.kinds[static_cast<std::size_t>(kind)] =
        setting("kind." + std::string(kindName(kind))).value_or("on") != "off";
  return out;
}

void ItemStore::setIntegrations(const Integrations& integrations) {
  Transaction transaction(db_);
  setSetting("access", integrations.access ? "on" : "off");
  for (Kind kind : kAllKinds)
    setSetting("kind." + std::string(kindName(kind)), integrations.allows(kind) ? "on" : "off");
  transaction.commit();
}

std::vector<std::unique_ptr<ItemStore>> openStores(const std::string& path, int count) {
  std::vector<std::unique_ptr<ItemStore>> stores;
  for (int i = 0; i < count; ++i) stores.push_back(std::make_unique<ItemStore>(path));
  return stores;
}

}  // namespace mivo::app
