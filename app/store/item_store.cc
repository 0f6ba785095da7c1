/*
 * Opens a connection to the library and reads items back from it. The constructor's order matters:
 * foreign keys are turned on, the full-text tokenizer is registered, the schema is migrated, and
 * only then are the kept statements prepared and a progress handler installed that ends a
 * statement once overdue() says so. The find methods bind their kept statement and pass it to
 * nextItem(). nextItem() reads the first row, the text and summary through StoredText, and the
 * lists and segments through loadLists(). Each of these is bounded by the limit, and the statement
 * is reset on exit.
 */
#include "app/store/item_store.h"

#include "app/store/item_statements.h"
#include "app/store/schema.h"
#include "library/utf8.h"

namespace mivo::app {

ItemStore::ItemStore(const std::string& path) : db_(path) {
  db_.execute("PRAGMA foreign_keys = ON");
  // Before the schema: a migration may write the index.
  tokenizer_ = std::make_unique<Tokenizer>(db_, addFullText(db_));
  migrate(db_);
  // Prepared after migrate(), since these statements name tables and columns that the migration
  // brings in.
  statements_ = std::make_unique<Statements>(db_);
  // Every 1000 virtual machine steps, a few microseconds apart: a timed call
  // ends soon after its deadline.
  sqlite3_progress_handler(
      db_.handle(), 1000,
      [](void* store) { return static_cast<ItemStore*>(store)->overdue() ? 1 : 0; }, this);
}

ItemStore::~ItemStore() = default;

std::vector<Item> ItemStore::all(const std::vector<Kind>& kinds) {
  // Prepared per call, not kept. An empty kinds vector binds "[]", so nothing matches.
  Statement s(
      db_, ("SELECT " + itemColumnNames() + " FROM items WHERE " + kOfKinds + " ORDER BY date, id")
               .c_str());
  bindKinds(s, kinds);
  std::vector<Item> items;
  while (s.step()) {
    items.push_back(itemOfRow(s));
    // Default limit: every list and segment is read whole.
    loadLists(s.integer(itemColumn("number")), items.back());
  }
  s.reset();
  return items;
}

std::optional<Item> ItemStore::nextItem(Statement& row, std::size_t limit) {
  const ResetOnExit resetting(row);
  if (!row.step()) return std::nullopt;
  Item item = itemOfRow(row);
  const std::int64_t number = row.integer(itemColumn("number"));
  // Read while the statement is on its row: one read transaction for all.
  StoredText texts(db_, "items", "text"), summaries(db_, "items", "summary");
  item.text = textPrefix(texts, number, limit);
  item.summary = textPrefix(summaries, number, limit);
  loadLists(number, item, limit);
  return item;
}

void ItemStore::loadListsOnly(std::int64_t number, Item& item, std::size_t limit) {
  Statement& s = statements_->lists;
  for (const ItemList& list : kItemLists) {
    std::vector<std::string>& entries = item.*list.entries;
    // Resetting before the next list lets the same statement be bound again for it.
    const ResetOnExit resetting(s);
    s.bind(1, number).bind(2, list.name);
    // The entry that reaches the limit is kept, so a list may pass it. With limit 10 and entries
    // of 6 bytes each, two are read, 12 bytes in all.
    for (std::size_t bytes = 0; bytes < limit && s.step();) {
      entries.push_back(s.text(0));
      bytes += entries.back().size();
    }
  }
}

void ItemStore::loadLists(std::int64_t number, Item& item, std::size_t limit) {
  loadListsOnly(number, item, limit);
  Statement& segments = statements_->segments;
  const ResetOnExit resetting(segments);
  segments.bind(1, number);
  for (std::size_t bytes = 0; bytes < limit && segments.step();) {
    item.segments.push_back(
        {segments.text(0), segments.real(1), segments.real(2), segments.text(3)});
    // Only speaker and text count toward the limit; the times do not.
    bytes += item.segments.back().speaker.size() + item.segments.back().text.size();
  }
}

std::string textPrefix(StoredText& texts, std::int64_t row, std::size_t limit) {
  std::string out;
  if (!texts.open(row)) return out;
  const std::size_t size = texts.size();
  // With kWholeItem this branch is always taken.
  if (size <= limit) {
    texts.read(0, size, out);
    return out;
  }
  // One byte more shows whether the cut falls inside a character.
  texts.read(0, limit + 1, out);
  out.resize(utf8Boundary(out, limit));
  return out;
}

std::optional<Item> ItemStore::find(std::string_view id, std::size_t limit) {
  statements_->find.bind(1, id);
  return nextItem(statements_->find, limit);
}

std::optional<Item> ItemStore::findVideo(std::string_view video, std::size_t limit) {
  statements_->findVideo.bind(1, video);
  return nextItem(statements_->findVideo, limit);
}

std::optional<Item> ItemStore::findFile(std::string_view path, std::size_t limit) {
  statements_->findFile.bind(1, path);
  return nextItem(statements_->findFile, limit);
}

std::optional<Item> ItemStore::findSameFile(const Item& file, std::size_t limit) {
  // Returns without binding anything, so the kept statement is left untouched.
  if (!file.sourceDevice || !file.sourceInode || !file.sourceSize || !file.sourceModified)
    return std::nullopt;
  Statement& s = statements_->findSameFile;
  // Binding order follows the SQL: ?1 is the device, ?2 the inode.
  s.bind(1, *file.sourceDevice).bind(2, *file.sourceInode);
  s.bind(3, *file.sourceSize).bind(4, *file.sourceModified);
  return nextItem(s, limit);
}

std::int64_t ItemStore::count() {
  Statement s(db_, "SELECT count(*) FROM items");
  // count(*) always yields one row, so step()'s result is not checked.
  s.step();
  return s.integer(0);
}

std::int64_t ItemStore::failRunning(std::string_view failure) {
  Statement s(db_, "UPDATE items SET state = ?2, failure = ?1 WHERE state = ?3");
  s.bind(1, failure)
      .bind(2, stateName(TranscriptState::failed))
      .bind(3, stateName(TranscriptState::running))
      .run();
  // Counts the rows changed by the UPDATE just run on this connection.
  return sqlite3_changes(db_.handle());
}

std::vector<std::unique_ptr<ItemStore>> openStores(const std::string& path, int count) {
  std::vector<std::unique_ptr<ItemStore>> stores;
  // Each store is its own connection and runs the whole constructor, migration included, one after
  // another.
  for (int i = 0; i < count; ++i) stores.push_back(std::make_unique<ItemStore>(path));
  return stores;
}

}  // namespace mivo::app
