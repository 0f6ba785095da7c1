#include "app/store/schema.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "app/store/full_text.h"
#include "app/store/item.h"
#include "app/store/item_row.h"
#include "app/store/note_text.h"
#include "app/store/packed_text.h"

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

// What the full-text indexes hold of each item, which they read from here:
// the text is stored once, in items and its lists. An item's body is its
// text, then a meeting's segments, one "Speaker: words" line each; its extra
// is every list but its speakers, one entry a line; its names are its title,
// then its aliases, one a line. Segments and lists come in their keys'
// order. The trigger that takes an item's words out of the indexes reads
// them here too, so the words taken out are always those put in.
constexpr const char* kIndexedView = R"sql(CREATE VIEW items_indexed AS SELECT text_key, title,
  unpacked(text) || coalesce((SELECT group_concat(s.speaker || ': ' || s.text || char(10), '')
                    FROM segments s WHERE s.item = items.number), '') AS body,
  summary,
  coalesce((SELECT group_concat(l.text || char(10), '') FROM item_lists l
            WHERE l.item = items.number AND l.list <> 'speaker'), '') AS extra,
  title || coalesce((SELECT group_concat(char(10) || l.text, '') FROM item_lists l
                     WHERE l.item = items.number AND l.list = 'alias'), '') AS names
FROM items WHERE text_key IS NOT NULL)sql";

// An item's words go with the item, whoever deletes it: before its row,
// while the view still reads its text, lists and segments.
std::string wordsOfDeletedItem() {
  return R"sql(CREATE TRIGGER items_words_of_deleted_item BEFORE DELETE ON items BEGIN
  INSERT INTO items_text(items_text, rowid, title, body, summary, extra)
    SELECT 'delete', text_key, title, body, summary, extra FROM items_indexed
    WHERE text_key = old.text_key;
  INSERT INTO items_names(items_names, rowid, names)
    SELECT 'delete', text_key, names FROM items_indexed WHERE text_key = old.text_key;
END)sql";
}

// The full-text index: its words are cut and folded by kWordTokenizer and
// stemmed by FTS5's porter tokenizer ("meetings" finds "meeting"). The body
// comes first: FTS5 marks each word's places in any column but the first
// with the column's number, and nearly every word is in the body.
std::string textIndex() {
  return std::string(
             "CREATE VIRTUAL TABLE items_text USING fts5(body, title, summary, extra, "
             "content = 'items_indexed', content_rowid = 'text_key', tokenize = 'porter ") +
         kWordTokenizer + "')";
}

// The index of the names an item goes by, its words as the full-text
// index's.
std::string namesIndex() {
  return std::string(
             "CREATE VIRTUAL TABLE items_names USING fts5(names, content = 'items_indexed', "
             "content_rowid = 'text_key', tokenize = 'porter ") +
         kWordTokenizer + "')";
}

// How many bytes of new words an index gathers in memory before it writes
// them out as a segment of its own: FTS5's 1 MiB made a sync's batch of a
// thousand notes (20,000 different words) into many small segments, and
// merging them took a quarter of `folders add`. At most this much more
// memory while a large write is under way; it is kept in the file.
std::string gatherWordsIn(const char* index) {
  return std::string("INSERT INTO ") + index + "(" + index + ", rank) VALUES ('hashsize', 8388608)";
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
               kItemsByInode, itemListsTable(), kSegments, kIndexedView, textIndex(), namesIndex(),
               gatherWordsIn("items_text"), gatherWordsIn("items_names"), wordsOfDeletedItem(),
               kSettings, keptFoldersTable(), kSkippedFiles});
}

// item_lists made again as the layout has it, with its rows: a CHECK
// cannot be altered, so a new list name takes a new table.
void remakeItemLists(Database& db) {
  execute(db, {"ALTER TABLE item_lists RENAME TO item_lists_before", itemListsTable(),
               "INSERT INTO item_lists SELECT item, list, position, text FROM item_lists_before",
               "DROP TABLE item_lists_before"});
}

// A note's text loses what its notes app hides, as a note read now does, so
// that what is indexed is what items holds.
void hideHiddenText(Database& db) {
  Statement notes(db, "SELECT number, text, kind FROM items");
  Statement update(db, "UPDATE items SET text = ?2 WHERE number = ?1");
  while (notes.step()) {
    const std::optional<Kind> kind = kindNamed(notes.text(2));
    if (!kind || !kindRow(*kind).markdown) continue;
    const std::string text = notes.text(1), shown = withoutHiddenText(text);
    if (shown != text) update.bind(1, notes.integer(0)).bind(2, shown).run();
  }
}

// Each text stored plain that packing makes smaller, packed.
void packTexts(Database& db) {
  Statement texts(db, "SELECT number, text FROM items WHERE typeof(text) = 'text'");
  Statement update(db, "UPDATE items SET text = ?2 WHERE number = ?1");
  while (texts.step()) {
    const std::string packed = packText(texts.textInPlace(1));
    if (!packed.empty()) update.bind(1, texts.integer(0)).bindBlob(2, packed).run();
  }
}

// The indexes of words and of names made anew over items_indexed, in place
// of whatever view, indexes and triggers the file had.
void indexAnew(Database& db) {
  execute(db, {"DROP TRIGGER IF EXISTS items_text_of_deleted_item",
               "DROP TRIGGER IF EXISTS items_names_of_deleted_item",
               "DROP TRIGGER IF EXISTS items_words_of_deleted_item", "DROP TABLE items_text",
               "DROP TABLE IF EXISTS items_names", "DROP VIEW IF EXISTS items_indexed",
               kIndexedView, textIndex(), namesIndex(), gatherWordsIn("items_text"),
               gatherWordsIn("items_names"), wordsOfDeletedItem(),
               // FTS5 reads items_indexed in key order, so each index is
               // written as one run of keys.
               "INSERT INTO items_text(items_text) VALUES ('rebuild')",
               "INSERT INTO items_names(items_names) VALUES ('rebuild')"});
}

}  // namespace

ItemIndexing::ItemIndexing(const Database& db)
    : read_(db, "SELECT title, body, summary, extra, names FROM items_indexed WHERE text_key = ?1"),
      // An INSERT ... SELECT into FTS5 costs twice what binding the values
      // read does.
      text_(db,
            "INSERT INTO items_text(items_text, rowid, title, body, summary, extra) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
      names_(db, "INSERT INTO items_names(items_names, rowid, names) VALUES (?1, ?2, ?3)") {}

void ItemIndexing::index(std::int64_t key) { write(key, false); }
void ItemIndexing::unindex(std::int64_t key) { write(key, true); }

void ItemIndexing::write(std::int64_t key, bool remove) {
  ResetOnExit resetting(read_);
  if (!read_.bind(1, key).step()) return;
  put(key, remove, read_.textInPlace(0), read_.textInPlace(1), read_.textInPlace(2),
      read_.textInPlace(3), read_.textInPlace(4));
}

void IndexedTexts::gather(const Item& item) {
  // As kIndexedView puts them together; the lists of extra in the order
  // item_lists keeps them, by name and then position. A test holds the two
  // to the same words in the same places: a word taken out where it was not
  // put in would damage the index.
  static const std::vector<ItemList> byName = [] {
    std::vector<ItemList> lists;
    for (const ItemList& list : kItemLists)
      if (list.name != "speaker") lists.push_back(list);
    std::sort(lists.begin(), lists.end(),
              [](const ItemList& a, const ItemList& b) { return a.name < b.name; });
    return lists;
  }();
  title = item.title;
  summary = item.summary;
  // Most items have no segments: their text, of megabytes maybe, is not copied.
  body = item.text;
  if (!item.segments.empty()) {
    bodyKept = item.text;
    for (const Segment& s : item.segments) {
      bodyKept += s.speaker;
      bodyKept += ": ";
      bodyKept += s.text;
      bodyKept += '\n';
    }
    body = bodyKept;
  }
  extraKept.clear();
  for (const ItemList& list : byName)
    for (const std::string& entry : item.*list.entries) {
      extraKept += entry;
      extraKept += '\n';
    }
  extra = extraKept;
  namesKept = item.title;
  for (const std::string& alias : item.aliases) {
    namesKept += '\n';
    namesKept += alias;
  }
  names = namesKept;
}

void ItemIndexing::index(std::int64_t key, const Item& item) {
  texts_.gather(item);
  put(key, false, texts_.title, texts_.body, texts_.summary, texts_.extra, texts_.names);
}

void ItemIndexing::put(std::int64_t key, bool remove, std::string_view title, std::string_view body,
                       std::string_view summary, std::string_view extra, std::string_view names) {
  // The hidden column named as the table is FTS5's command: NULL for
  // an insert.
  auto command = [remove](Statement& s) -> Statement& {
    return remove ? s.bind(1, "delete") : s.bindNull(1);
  };
  command(text_).bind(2, key);
  text_.bindInPlace(3, title).bindInPlace(4, body).bindInPlace(5, summary).bindInPlace(6, extra);
  text_.run();
  command(names_).bind(2, key).bindInPlace(3, names).run();
}

namespace {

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
    // and Thai into words and folds case fully: step 12 makes it anew once
    // more, so a file older than this is indexed there, once.
    {8, [](Database&) {}},
    // An item's full-text row deleted with it by the database itself: as
    // step 12 has it.
    {9, [](Database&) {}},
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
    // names an item goes by, its title and aliases: as step 12 makes them.
    {11, [](Database&) {}},
    // The indexes' text stored once, in items: they read it through
    // items_indexed, as step 14 makes them. A note's text loses what its
    // notes app hides, which its index already left out.
    {12, hideHiddenText},
    // The patterns of the paths a kept folder passes over, and the files a
    // sync skipped and named, so that it names each once. Captions read
    // before captions that name their speakers were meetings, and a video's
    // subtitles its transcript, are read again at the next sync.
    {13,
     [](Database& db) {
       // A file older than version 6 was given kept_folders as it is now.
       bool added = false;
       {
         Statement column(db,
                          "SELECT 1 FROM pragma_table_info('kept_folders') WHERE name = 'ignored'");
         added = column.step();
       }
       if (!added) execute(db, {"ALTER TABLE kept_folders ADD COLUMN ignored TEXT"});
       execute(db, {kSkippedFiles,
                    "UPDATE items SET file_mtime = NULL "
                    "WHERE file LIKE '%.vtt' OR file LIKE '%.srt'"});
     }},
    // The texts packed, and the index of words made anew with the body as
    // its first column: together half the file.
    {14,
     [](Database& db) {
       packTexts(db);
       indexAnew(db);
     }},
};
static_assert(std::end(kMigrations)[-1].version == kSchemaVersion,
              "the last step brings a file to kSchemaVersion");

}  // namespace

void migrate(Database& db) {
  // A new file's pages, which only an empty file can be given: a note of a
  // few kilobytes fills most of a 16 KiB page, where it would leave half
  // of SQLite's default 4 KiB empty.
  db.execute("PRAGMA page_size = 16384");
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
