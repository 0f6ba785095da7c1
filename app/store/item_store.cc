#include "app/store/item_store.h"

#include "app/store/item_statements.h"
#include "app/store/schema.h"

namespace mivo::app {

ItemStore::ItemStore(const std::string& path) : db_(path) {
  db_.execute("PRAGMA foreign_keys = ON");
  migrate(db_);
  statements_ = std::make_unique<Statements>(db_);
  tokenizer_ = std::make_unique<Tokenizer>(db_);
  // Every 1000 virtual machine steps, a few microseconds apart: a timed call
  // ends soon after its deadline.
  sqlite3_progress_handler(
      db_.handle(), 1000,
      [](void* store) { return static_cast<ItemStore*>(store)->overdue() ? 1 : 0; }, this);
}

ItemStore::~ItemStore() = default;

std::vector<Item> ItemStore::all(const std::vector<Kind>& kinds) {
  Statement s(db_, (std::string("SELECT ") + kItemColumns +
                    " FROM items WHERE kind IN (?1, ?2, ?3, ?4) ORDER BY date, id")
                       .c_str());
  bindKinds(s, 1, kinds);
  std::vector<Item> items;
  while (std::optional<Item> item = nextItem(s, false)) items.push_back(std::move(*item));
  s.reset();
  return items;
}

std::optional<Item> ItemStore::nextItem(Statement& row, bool once) {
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
  item.state = stateNamed(row.text(10)).value_or(TranscriptState::done);
  item.failure = row.text(11);
  if (!row.isNull(12)) item.sourceSize = row.integer(12);
  if (!row.isNull(13)) item.sourceModified = row.integer(13);
  item.madeWith = row.text(14);
  if (!row.isNull(15)) item.file = row.text(15);
  if (!row.isNull(16)) item.fileSize = row.integer(16);
  if (!row.isNull(17)) item.fileModified = row.integer(17);
  return item;
}

void ItemStore::loadLists(std::int64_t number, Item& item) {
  Statement& lists = statements_->lists;
  ResetOnExit resettingLists(lists);
  lists.bind(1, number);
  while (lists.step()) {
    const std::string list = lists.text(0);
    std::vector<std::string>& entries = list == "tag"         ? item.tags
                                        : list == "alias"     ? item.aliases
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
  return nextItem(statements_->find);
}

std::optional<Item> ItemStore::findVideo(std::string_view video) {
  statements_->findVideo.bind(1, video);
  return nextItem(statements_->findVideo);
}

std::optional<Item> ItemStore::findFile(std::string_view path) {
  statements_->findFile.bind(1, path);
  return nextItem(statements_->findFile);
}

std::int64_t ItemStore::count() {
  Statement s(db_, "SELECT count(*) FROM items");
  s.step();
  return s.integer(0);
}

std::int64_t ItemStore::failRunning(std::string_view failure) {
  Statement s(db_, "UPDATE items SET state = ?2, failure = ?1 WHERE state = ?3");
  s.bind(1, failure)
      .bind(2, stateName(TranscriptState::failed))
      .bind(3, stateName(TranscriptState::running))
      .run();
  return sqlite3_changes(db_.handle());
}

std::vector<std::unique_ptr<ItemStore>> openStores(const std::string& path, int count) {
  std::vector<std::unique_ptr<ItemStore>> stores;
  for (int i = 0; i < count; ++i) stores.push_back(std::make_unique<ItemStore>(path));
  return stores;
}

}  // namespace mivo::app
