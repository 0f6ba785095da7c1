// ItemStore's writes: add(), syncFiles(), finishTranscript() and remove().
#include <algorithm>
#include <set>
#include <unordered_set>

#include "app/store/item_statements.h"
#include "app/store/item_store.h"
#include "app/store/packed_text.h"
#include "app/store/schema.h"
#include "app/store/words_ahead.h"

namespace mivo::app {
namespace {

// Items added at once beyond which add() writes them as a BulkWrite.
constexpr std::size_t kLargeAdd = 100;

// What a large add() sets on its connection for as long as it runs.
class BulkWrite {
 public:
  explicit BulkWrite(Database& db) : db_(db) {
    // One transaction of many items outgrows SQLite's default page cache of
    // 2 MB, which then spills pages to the log and reads them back for every
    // item; this keeps them in memory instead.
    db_.execute("PRAGMA cache_size = -262144");
    // SQLite builds a temporary table for each CHECK's list of allowed names
    // (kinds, states, lists) on every row it writes, which costs more than
    // the row. Kinds, states and list names are written from this code's own
    // names, so the rows pass without them.
    db_.execute("PRAGMA ignore_check_constraints = ON");
  }
  ~BulkWrite() {
    try {
      db_.execute("PRAGMA ignore_check_constraints = OFF");
      db_.execute("PRAGMA cache_size = -2000");
    } catch (const Error&) {
      // Only speed depends on these; a closed or failing connection keeps them.
    }
  }
  BulkWrite(const BulkWrite&) = delete;
  BulkWrite& operator=(const BulkWrite&) = delete;

 private:
  Database& db_;
};

// Throws, naming them, when items give the same id: the second would
// silently replace the first.
void refuseRepeatedIds(const std::vector<Item>& items) {
  std::unordered_set<std::string_view> seen;
  std::set<std::string_view> twice;
  seen.reserve(items.size());
  for (const Item& item : items)
    if (!item.id.empty() && !seen.insert(item.id).second) twice.insert(item.id);
  if (twice.empty()) return;
  std::string names;
  for (std::string_view id : twice) names += (names.empty() ? "" : ", ") + std::string(id);
  throw Error("more than one item has the id " + names + ", so nothing was imported");
}

}  // namespace

// One add() under way: the statements it runs, the numbers and full-text
// keys it hands out, and the items whose words it indexes at the end.
class ItemStore::Writer {
 public:
  // `count` items are to be written, within the caller's transaction;
  // `cut`, unless empty, holds the words of each, the first at `first`, and
  // else `packing`, unless null, packs their texts.
  Writer(ItemStore& store, std::size_t count, const Item* first, const std::vector<CutItem>& cut,
         TextsPackedAhead* packing);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Writes `item`, giving it its id when it has none, unless the library
  // holds it already exactly so.
  void write(Item& item);
  // Indexes the words of the items written, in key order: FTS5 writes its
  // pending terms out as a new segment whenever a key is lower than the one
  // before.
  void indexWords();
  const AddCounts& counts() const { return counts_; }

 private:
  // The row that an item's id names: the item it replaces or leaves as it is.
  struct Stored {
    std::int64_t number = 0;
    std::int64_t key = 0;  // its text_key
    Item item;             // without its lists until loadLists()
  };

  // Gives the id of the item made from the same file before, or else a made
  // id, salted until it names no other item; and finds the row the id names,
  // if any.
  std::optional<Stored> settleId(Item& item);
  // Whether `stored` is `item` as it stands, once what the library knows of
  // an item's file is carried over: an item from the import form keeps the
  // file it was made from, and a file read again with only its size or time
  // changed gets them written, with nothing else.
  bool unchanged(const Stored& stored, Item& item);
  // Deletes a replaced row, and its full-text row still to come (the
  // database deletes one written).
  void removeStored(const Stored& stored);
  // The number SQLite would give the next row: one past the highest.
  std::int64_t nextNumber();
  // The first key free for an item of `date`, from the one its number gives.
  std::int64_t freeKey(std::int64_t date, std::int64_t number);
  bool keyTaken(std::int64_t key);
  void insertRow(const Item& item, std::int64_t number, std::int64_t key);
  void insertLists(const Item& item, std::int64_t number);
  void insertSegments(const Item& item, std::int64_t number);

  ItemStore& store_;
  Statement existing_, idOfFile_, updateFile_, keyTaken_, lastNumber_, remove_, insert_,
      insertList_, insertSegment_;
  ItemIndexing indexing_;
  const int numberParameter_, keyParameter_;  // of insert_
  std::int64_t number_ = 0;                   // the next item's
  // In a library that held nothing, every id and key there is one this call
  // wrote, so they are looked up in memory instead of in the file.
  bool wasEmpty_ = false;
  std::unordered_set<std::string_view> idsWritten_;
  std::unordered_set<std::int64_t> keysWritten_;
  // The keys of the items written whose words are still to be indexed, and
  // the items as they were written (the caller keeps them until the end).
  std::vector<std::pair<std::int64_t, const Item*>> unindexed_;
  std::unordered_set<std::int64_t> unindexedKeys_;
  AddCounts counts_;
  const Item* first_;
  const std::vector<CutItem>& cut_;
  TextsPackedAhead* packing_;
};

ItemStore::Writer::Writer(ItemStore& store, std::size_t count, const Item* first,
                          const std::vector<CutItem>& cut, TextsPackedAhead* packing)
    : store_(store),
      existing_(store.db_, ("SELECT " + itemColumnNames() + " FROM items WHERE id = ?1").c_str()),
      idOfFile_(store.db_, "SELECT id FROM items WHERE file = ?1"),
      updateFile_(
          store.db_,
          "UPDATE items SET file_size = ?2, file_mtime = ?3, modified = ?4 WHERE number = ?1"),
      keyTaken_(store.db_, "SELECT 1 FROM items WHERE text_key = ?1"),
      lastNumber_(store.db_, "SELECT max(number) FROM items"),
      remove_(store.db_, "DELETE FROM items WHERE number = ?1"),
      insert_(store.db_, itemInsert().c_str()),
      insertList_(store.db_,
                  "INSERT INTO item_lists(item, list, position, text) VALUES (?1, ?2, ?3, ?4)"),
      insertSegment_(store.db_,
                     "INSERT INTO segments(item, position, speaker, start_at, end_at, text) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
      indexing_(store.db_),
      numberParameter_(insert_.parameter(":number")),
      keyParameter_(insert_.parameter(":text_key")),
      first_(first),
      cut_(cut),
      packing_(packing) {
  number_ = nextNumber();
  wasEmpty_ = number_ == 1;
  if (wasEmpty_) {
    idsWritten_.reserve(count);
    keysWritten_.reserve(count);
  }
  unindexed_.reserve(count);
  unindexedKeys_.reserve(count);
}

void ItemStore::Writer::write(Item& item) {
  if (item.kind == Kind::meeting && item.speakers.empty())
    item.speakers = speakersOf(item.segments);
  if (std::optional<Stored> stored = settleId(item)) {
    store_.loadLists(stored->number, stored->item);
    if (unchanged(*stored, item)) {
      ++counts_.unchanged;
      return;
    }
    removeStored(*stored);
    number_ = nextNumber();
    ++counts_.replaced;
  } else {
    ++counts_.added;
  }
  const std::int64_t number = number_++;
  const std::int64_t key = freeKey(item.date, number);
  if (wasEmpty_) {
    keysWritten_.insert(key);
    idsWritten_.insert(item.id);
  }
  insertRow(item, number, key);
  insertLists(item, number);
  insertSegments(item, number);
  unindexed_.emplace_back(key, &item);
  unindexedKeys_.insert(key);
}

std::optional<ItemStore::Writer::Stored> ItemStore::Writer::settleId(Item& item) {
  if (item.id.empty() && !item.file.empty()) {
    ResetOnExit resetting(idOfFile_);
    if (idOfFile_.bind(1, item.file).step()) item.id = idOfFile_.text(0);
  }
  const bool madeId = item.id.empty();
  for (int salt = 0;; ++salt) {
    if (madeId) item.id = makeId(item, salt);
    if (wasEmpty_ && !idsWritten_.contains(item.id)) return std::nullopt;
    ResetOnExit resetting(existing_);
    existing_.bind(1, item.id);
    if (!existing_.step()) return std::nullopt;
    Stored stored{existing_.integer(itemColumn("number")),
                  existing_.integer(itemColumn("text_key")), itemOfRow(existing_)};
    // A made id that names another item is a collision: try the next one.
    // An item of another file is another item, whatever it holds; one of no
    // file (imported before items knew their files) is taken as this one.
    const Item& found = stored.item;
    if (madeId &&
        !(found.kind == item.kind && found.date == item.date && found.title == item.title &&
          (item.file.empty() || found.file.empty() || found.file == item.file)))
      continue;
    return stored;
  }
}

bool ItemStore::Writer::unchanged(const Stored& stored, Item& item) {
  if (item.file.empty() && !stored.item.file.empty()) {
    item.file = stored.item.file;
    item.fileSize = stored.item.fileSize;
    item.fileModified = stored.item.fileModified;
  }
  const bool sameFile =
      stored.item.fileSize == item.fileSize && stored.item.fileModified == item.fileModified;
  if (sameFile) return stored.item == item;
  // A file touched, or copied with its content: its times change, and the
  // item's modified date, which may be the file's, with them.
  Item restamped = stored.item;
  restamped.fileSize = item.fileSize;
  restamped.fileModified = item.fileModified;
  restamped.modified = item.modified;
  if (!(restamped == item)) return false;
  updateFile_.bind(1, stored.number)
      .bind(2, item.fileSize)
      .bind(3, item.fileModified)
      .bind(4, item.modified)
      .run();
  return true;
}

void ItemStore::Writer::removeStored(const Stored& stored) {
  // The database takes the words of the item deleted out of the indexes,
  // which must hold them then. An item written earlier in this call and
  // replaced by a later one (made ids) is rare: it is indexed out of order.
  if (unindexedKeys_.erase(stored.key)) indexing_.index(stored.key);
  remove_.bind(1, stored.number).run();
  keysWritten_.erase(stored.key);
}

std::int64_t ItemStore::Writer::nextNumber() {
  ResetOnExit resetting(lastNumber_);
  lastNumber_.step();
  return lastNumber_.integer(0) + 1;
}

std::int64_t ItemStore::Writer::freeKey(std::int64_t date, std::int64_t number) {
  std::int64_t key = keyOf(date) + (number & kKeyLowBits);
  while (keyTaken(key)) key = keyOf(date) + ((key + 1) & kKeyLowBits);
  return key;
}

bool ItemStore::Writer::keyTaken(std::int64_t key) {
  if (wasEmpty_) return keysWritten_.contains(key);
  ResetOnExit resetting(keyTaken_);
  return keyTaken_.bind(1, key).step();
}

void ItemStore::Writer::insertRow(const Item& item, std::int64_t number, std::int64_t key) {
  const auto at = static_cast<std::size_t>(&item - first_);
  if (!cut_.empty())
    bindItem(insert_, item, cut_[at].stored);
  else if (packing_)
    bindItem(insert_, item, packing_->take(at));
  else
    bindItem(insert_, item);
  insert_.bind(numberParameter_, number).bind(keyParameter_, key).run();
}

void ItemStore::Writer::insertLists(const Item& item, std::int64_t number) {
  for (const ItemList& list : kItemLists) {
    const std::vector<std::string>& entries = item.*list.entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
      insertList_.bind(1, number)
          .bindInPlace(2, list.name)
          .bind(3, static_cast<std::int64_t>(i))
          .bindInPlace(4, entries[i])
          .run();
  }
}

void ItemStore::Writer::insertSegments(const Item& item, std::int64_t number) {
  for (std::size_t i = 0; i < item.segments.size(); ++i) {
    const Segment& s = item.segments[i];
    insertSegment_.bind(1, number)
        .bind(2, static_cast<std::int64_t>(i))
        .bindInPlace(3, s.speaker)
        .bind(4, s.start)
        .bind(5, s.end)
        .bindInPlace(6, s.text)
        .run();
  }
}

void ItemStore::Writer::indexWords() {
  std::stable_sort(unindexed_.begin(), unindexed_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // A key indexed already, or given again after its item was replaced, is
  // in the list more than once, and in the set no more; the item that has
  // it now is the last written with it.
  std::vector<std::int64_t> keys;
  std::vector<const Item*> items;
  for (std::size_t i = 0; i < unindexed_.size(); ++i) {
    const auto [key, item] = unindexed_[i];
    if (i + 1 < unindexed_.size() && unindexed_[i + 1].first == key) continue;
    if (!unindexedKeys_.erase(key)) continue;
    keys.push_back(key);
    items.push_back(item);
  }
  // Words the caller cut, or else those a thread cuts now.
  std::optional<WordsAhead> ahead;
  if (cut_.empty() && items.size() > kLargeAdd) ahead.emplace(items);
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::span<const CutText> words;
    if (!cut_.empty())
      words = cut_[static_cast<std::size_t>(items[i] - first_)].texts;
    else if (ahead)
      words = ahead->next();
    const ReplayingWords replaying(words);
    indexing_.index(keys[i], *items[i]);
  }
}

std::vector<std::string> ItemStore::add(std::vector<Item> items, AddCounts* counts,
                                        const std::function<void(std::size_t)>& progress) {
  return *write(std::move(items), {}, nullptr, counts, progress, {}, {});
}

std::optional<std::size_t> ItemStore::syncFiles(std::string_view folder, std::vector<Item> items,
                                                const std::vector<std::string>& gone,
                                                AddCounts* counts,
                                                const std::vector<CutItem>& cut) {
  std::size_t removed = 0;
  if (!write(std::move(items), gone, &removed, counts, {}, folder, cut)) return std::nullopt;
  return removed;
}

std::optional<std::vector<std::string>> ItemStore::write(
    std::vector<Item> items, const std::vector<std::string>& gone, std::size_t* removed,
    AddCounts* counts, const std::function<void(std::size_t)>& progress,
    std::string_view keptFolder, const std::vector<CutItem>& cut) {
  refuseRepeatedIds(items);
  std::optional<BulkWrite> bulk;
  if (items.size() > kLargeAdd) bulk.emplace(db_);
  Transaction transaction(db_);
  // A folder forgotten since its sync began took its items with it; the
  // sync's items must not come back owned by no kept folder.
  if (!keptFolder.empty()) {
    Statement kept(db_, "SELECT 1 FROM kept_folders WHERE path = ?1");
    if (!kept.bind(1, keptFolder).step()) return std::nullopt;
  }
  if (!gone.empty()) {
    // Before the items are written: a renamed file whose item comes back
    // unchanged under its new name then gets the id it had.
    Statement remove(db_, "DELETE FROM items WHERE file = ?1");
    for (const std::string& path : gone) {
      remove.bind(1, path).run();
      if (removed) *removed += static_cast<std::size_t>(sqlite3_changes(db_.handle()));
    }
  }
  std::optional<TextsPackedAhead> packing;
  if (cut.empty() && items.size() > kLargeAdd) packing.emplace(items);
  Writer writer(*this, items.size(), items.data(), cut, packing ? &*packing : nullptr);
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (Item& item : items) {
    if (progress && ids.size() % 256 == 0) progress(ids.size());
    writer.write(item);
    ids.push_back(item.id);
  }
  writer.indexWords();
  transaction.commit();
  if (counts) *counts = writer.counts();
  return ids;
}

bool ItemStore::finishTranscript(const Item& ended, std::string_view interrupted) {
  Transaction transaction(db_);
  // The job's own item: an edited copy imported with its id is "done", a
  // note with its id is no transcript, a new job's item has another date.
  Statement own(db_,
                "SELECT number, text_key FROM items WHERE id = ?1 AND kind = ?2 AND source = ?3 "
                "AND date = ?4 AND (state = ?5 OR (state = ?6 AND failure = ?7))");
  own.bind(1, ended.id).bind(2, kindName(Kind::transcript)).bind(3, ended.source);
  own.bind(4, ended.date).bind(5, stateName(TranscriptState::running));
  own.bind(6, stateName(TranscriptState::failed)).bind(7, interrupted);
  if (!own.step()) return false;
  const std::int64_t number = own.integer(0), key = own.integer(1);
  own.reset();
  ItemIndexing indexing(db_);
  indexing.unindex(key);
  Statement update(db_, "UPDATE items SET state = ?2, text = ?3, failure = ?4 WHERE number = ?1");
  update.bind(1, number).bind(2, stateName(ended.state));
  bindStoredText(update, 3, ended.text);
  update.bind(4, ended.failure).run();
  indexing.index(key);
  transaction.commit();
  return true;
}

void ItemStore::remove(const std::vector<std::string>& ids) {
  Transaction transaction(db_);
  Statement number(db_, "SELECT number FROM items WHERE id = ?1");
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
  // Lists and segments go with their item (ON DELETE CASCADE), its
  // full-text row by the schema's trigger.
  for (std::int64_t n : numbers) remove.bind(1, n).run();
  transaction.commit();
}

}  // namespace mivo::app
