#include "app/store/schema.h"

#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "app/store/full_text.h"
#include "app/store/item.h"
#include "app/store/item_row.h"
#include "app/store/note_text.h"

namespace mivo::app {
namespace {

// The current layout, piece by piece: schema() puts them together for a new
// file, and the migration steps take the pieces an older file lacks.

constexpr const char* kItemsByDate = "CREATE INDEX items_by_date ON items(date)";
constexpr const char* kItemsByVideo =
    "CREATE INDEX items_by_video ON items(video) WHERE video IS NOT NULL";
constexpr const char* kItemsBySource =
    "CREATE INDEX items_by_source ON items(source) WHERE kind = 'transcript'";
constexpr const char* kItemsByFile =
    "CREATE UNIQUE INDEX items_by_file ON items(file) WHERE file IS NOT NULL";
constexpr const char* kItemsByInode =
    "CREATE INDEX items_by_inode ON items(source_inode) WHERE source_inode IS NOT NULL";

constexpr const char* kSegments = R"sql(CREATE TABLE segments(
  item INTEGER NOT NULL REFERENCES items(number) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  speaker TEXT NOT NULL,
  start_at REAL NOT NULL,
  end_at REAL NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (item, position)
) WITHOUT ROWID)sql";

constexpr const char* kSettings =
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID";

// An item's full-text row goes with the item, whoever deletes it.
constexpr const char* kTextOfDeletedItem = R"sql(CREATE TRIGGER items_text_of_deleted_item
AFTER DELETE ON items BEGIN
  DELETE FROM items_text WHERE rowid = old.text_key;
END)sql";

// The names' index goes with the item too.
constexpr const char* kNamesOfDeletedItem = R"sql(CREATE TRIGGER items_names_of_deleted_item
AFTER DELETE ON items BEGIN
  DELETE FROM items_names WHERE rowid = old.text_key;
END)sql";

// The full-text index: its words are cut and folded by kWordTokenizer and
// stemmed by FTS5's porter tokenizer ("meetings" finds "meeting").
std::string textIndex() {
  return std::string(
             "CREATE VIRTUAL TABLE items_text USING fts5(title, body, summary, extra, tokenize = "
             "'porter ") +
         kWordTokenizer + "')";
}

// The index of the names an item goes by, its words as the full-text
// index's.
std::string namesIndex() {
  return std::string("CREATE VIRTUAL TABLE items_names USING fts5(names, tokenize = 'porter ") +
         kWordTokenizer + "')";
}

std::string itemListsTable() {
  std::string names;
  for (const ItemList& list : kItemLists)
    names += (names.empty() ? "'" : ", '") + std::string(list.name) + "'";
  return R"sql(CREATE TABLE item_lists(
  item INTEGER NOT NULL REFERENCES items(number) ON DELETE CASCADE,
  list TEXT NOT NULL CHECK (list IN ()sql" +
         names + R"sql()),
  position INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (item, list, position)
) WITHOUT ROWID)sql";
}

std::string keptFoldersTable() {
  return R"sql(CREATE TABLE kept_folders(
  path TEXT PRIMARY KEY,
  kind TEXT CHECK (kind IN ()sql" +
         sqlKindNames() + R"sql()),
  device INTEGER,
  synced INTEGER,
  ignored TEXT
) WITHOUT ROWID)sql";
}

// The files a sync of a kept folder skipped and named, and why: each is
// named once, and counted at the syncs after.
constexpr const char* kSkippedFiles =
    "CREATE TABLE skipped_files(path TEXT PRIMARY KEY, reason TEXT NOT NULL) WITHOUT ROWID";

void execute(Database& db, std::initializer_list<std::string> statements) {
  for (const std::string& sql : statements) db.execute(sql.c_str());
}

// What a new file gets.
void makeSchema(Database& db) {
  execute(db, {itemsTable(), kItemsByDate, kItemsByVideo, kItemsBySource, kItemsByFile,
               kItemsByInode, itemListsTable(), kSegments, textIndex(), kTextOfDeletedItem,
               namesIndex(), kNamesOfDeletedItem, kSettings, keptFoldersTable(), kSkippedFiles});
}

// item_lists made again as the layout has it, with its rows: a CHECK
// cannot be altered, so a new list name takes a new table.
void remakeItemLists(Database& db) {
  execute(db, {"ALTER TABLE item_lists RENAME TO item_lists_before", itemListsTable(),
               "INSERT INTO item_lists SELECT item, list, position, text FROM item_lists_before",
               "DROP TABLE item_lists_before"});
}

// The indexes of words and of names made anew with kWordTokenizer from each
// item as ItemStore::add() writes it; the rowids stay the items' text_key.
void reindexWords(Database& db) {
  execute(db,
          {"DROP TABLE items_text", textIndex(), "DROP TABLE IF EXISTS items_names", namesIndex()});
  Statement items(db,
                  "SELECT number, text_key, title, text, summary, kind FROM items "
                  "WHERE text_key IS NOT NULL ORDER BY text_key");
  Statement segments(
      db, "SELECT speaker, start_at, end_at, text FROM segments WHERE item = ?1 ORDER BY position");
  Statement lists(db, "SELECT list, text FROM item_lists WHERE item = ?1 ORDER BY position");
  Statement insert(db,
                   "INSERT INTO items_text(rowid, title, body, summary, extra) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)");
  Statement insertNames(db, "INSERT INTO items_names(rowid, names) VALUES (?1, ?2)");
  while (items.step()) {
    Item item;
    const std::int64_t number = items.integer(0);
    item.title = items.text(2);
    item.text = items.text(3);
    item.summary = items.text(4);
    // A note read before its notes app's hidden text was left out.
    const std::optional<Kind> kind = kindNamed(items.text(5));
    if (kind && kindRow(*kind).markdown) item.text = withoutHiddenText(item.text);
    segments.bind(1, number);
    while (segments.step())
      item.segments.push_back(
          {segments.text(0), segments.real(1), segments.real(2), segments.text(3)});
    segments.reset();
    lists.bind(1, number);
    while (lists.step())
      for (const ItemList& list : kItemLists)
        if (list.name == lists.text(0)) (item.*list.entries).push_back(lists.text(1));
    lists.reset();
    insert.bind(1, items.integer(1))
        .bind(2, item.title)
        .bind(3, indexedBody(item))
        .bind(4, item.summary)
        .bind(5, indexedExtra(item))
        .run();
    insertNames.bind(1, items.integer(1)).bind(2, indexedNames(item)).run();
  }
}

// What each version added, as the step that brings a file of the version
// before up to it.
struct Migration {
  int version;
  void (*step)(Database& db);
};

constexpr Migration kMigrations[] = {
    // Why a transcription job failed.
    {2, [](Database& db) { execute(db, {addItemColumn("failure")}); }},
    // The transcribed file as it was, so an unchanged file is not
    // transcribed again.
    {3,
     [](Database& db) {
       execute(db, {addItemColumn("source_size"), addItemColumn("source_mtime"), kItemsBySource});
     }},
    // The commands that made a job's transcript, so that other commands make
    // it again. Those made before are told by none, and so are made again.
    {4, [](Database& db) { execute(db, {addItemColumn("made_with")}); }},
    // The list 'alias': the names a note also goes by.
    {5, remakeItemLists},
    // The file an item was made from, as it was read (so a sync reads only
    // the files changed since), one item per file; the kept folders.
    {6,
     [](Database& db) {
       execute(db, {addItemColumn("file"), addItemColumn("file_size"), addItemColumn("file_mtime"),
                    kItemsByFile, keptFoldersTable()});
     }},
    // The device and inode of a transcribed file, so that another path to it
    // finds its transcript.
    {7,
     [](Database& db) {
       execute(db, {addItemColumn("source_device"), addItemColumn("source_inode"), kItemsByInode});
     }},
    // The index made anew with kWordTokenizer, which cuts Chinese, Japanese
    // and Thai into words and folds case fully: step 11 makes it anew once
    // more, so a file older than this is indexed there, once.
    {8, [](Database&) {}},
    // An item's full-text row deleted with it by the database itself.
    {9, [](Database& db) { execute(db, {kTextOfDeletedItem}); }},
    // When an item was last changed, and the list 'property': what a note
    // says of itself. The items of files read before lack both, and took
    // the file's modification time for their date where their name or
    // birth time now tells better: their files' times are forgotten, so the
    // next sync of a kept folder reads each again.
    {10,
     [](Database& db) {
       remakeItemLists(db);
       execute(db, {addItemColumn("modified"),
                    "UPDATE items SET file_mtime = NULL WHERE file IS NOT NULL"});
     }},
    // The index made anew with each word's other spellings beside it
    // (hyphenated compounds joined, grouped numbers' digits, ae for ä) and
    // without what a note's notes app hides; and beside it the index of the
    // names an item goes by, its title and aliases, kept with the item and
    // made with the same tokenizer.
    {11,
     [](Database& db) {
       reindexWords(db);
       execute(db, {kNamesOfDeletedItem});
     }},
    // The patterns of the paths a kept folder passes over, and the files a
    // sync skipped and named, so that it names each once.
    {12,
     [](Database& db) {
       // A file older than version 6 was given kept_folders as it is now.
       bool added = false;
       {
         Statement column(db,
                          "SELECT 1 FROM pragma_table_info('kept_folders') WHERE name = 'ignored'");
         added = column.step();
       }
       if (!added) execute(db, {"ALTER TABLE kept_folders ADD COLUMN ignored TEXT"});
       execute(db, {kSkippedFiles});
     }},
};
static_assert(std::end(kMigrations)[-1].version == kSchemaVersion,
              "the last step brings a file to kSchemaVersion");

}  // namespace

void migrate(Database& db) {
  // journal_mode cannot change inside a transaction; WAL stays set in the file.
  db.execute("PRAGMA journal_mode = WAL");
  auto version = [&db] {
    Statement s(db, "PRAGMA user_version");
    s.step();
    return s.integer(0);
  };
  if (version() == kSchemaVersion) return;
  Transaction transaction(db);
  // Another connection may have made the schema while this one waited.
  const std::int64_t found = version();
  if (found > kSchemaVersion)
    throw Error(
        "the library was made by a newer mivo-app (schema version " + std::to_string(found) + ")",
        Error::Source::store);
  if (found == 0) {
    makeSchema(db);
  } else {
    for (const Migration& migration : kMigrations)
      if (migration.version > found) migration.step(db);
  }
  db.execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  transaction.commit();
}

}  // namespace mivo::app
