#include "app/store/schema.h"

#include <string>
#include <string_view>

#include "app/store/item.h"
#include "app/store/word_breaker.h"

namespace mivo::app {
namespace {

// The layout of a new file: that of version 3 with what versions 4, 5, 7
// and 8 add. Version 6 is applied to new files too.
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
  source_mtime INTEGER,
  made_with TEXT NOT NULL DEFAULT '',
  source_device INTEGER,
  source_inode INTEGER
);
CREATE INDEX items_by_date ON items(date);
CREATE INDEX items_by_video ON items(video) WHERE video IS NOT NULL;
CREATE INDEX items_by_source ON items(source) WHERE kind = 'transcript';
CREATE INDEX items_by_inode ON items(source_inode) WHERE source_inode IS NOT NULL;
CREATE TABLE item_lists(
  item INTEGER NOT NULL REFERENCES items(number) ON DELETE CASCADE,
  list TEXT NOT NULL CHECK (list IN ('tag', 'alias', 'highlight', 'task', 'speaker')),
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
{text index};
CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
)sql";

// The full-text index: its words are cut and folded by kWordTokenizer and
// stemmed by FTS5's porter tokenizer ("meetings" finds "meeting").
std::string textIndex() {
  return std::string(
             "CREATE VIRTUAL TABLE items_text USING fts5(title, body, summary, extra, tokenize = "
             "'porter ") +
         kWordTokenizer + "')";
}

// `sql` with the kinds' names written into each CHECK that holds {kinds},
// and the full-text index where it holds {text index}.
std::string withKinds(std::string sql) {
  std::string names;
  for (Kind kind : kAllKinds)
    names += (names.empty() ? "'" : ", '") + std::string(kindName(kind)) + "'";
  const std::string_view placeholder = "{kinds}";
  for (std::size_t at; (at = sql.find(placeholder)) != std::string::npos;)
    sql.replace(at, placeholder.size(), names);
  const std::string_view index = "{text index}";
  if (const std::size_t at = sql.find(index); at != std::string::npos)
    sql.replace(at, index.size(), textIndex());
  return sql;
}

// Version 6: each item made from a file knows it, as it was read (so a sync
// reads only the files changed since), and no two items have one file; the
// folders kept in step with the library.
void keepFilesAndFolders(Database& db) {
  db.execute(withKinds(R"sql(
ALTER TABLE items ADD COLUMN file TEXT;
ALTER TABLE items ADD COLUMN file_size INTEGER;
ALTER TABLE items ADD COLUMN file_mtime INTEGER;
CREATE UNIQUE INDEX items_by_file ON items(file) WHERE file IS NOT NULL;
CREATE TABLE kept_folders(
  path TEXT PRIMARY KEY,
  kind TEXT CHECK (kind IN ({kinds})),
  device INTEGER,
  synced INTEGER
) WITHOUT ROWID;
)sql")
                 .c_str());
}

// Version 4: which commands made a transcription job's transcript. Those
// made before are told by no commands, and so are made again when asked for.
void addMadeWith(Database& db) {
  db.execute("ALTER TABLE items ADD COLUMN made_with TEXT NOT NULL DEFAULT ''");
}

// Version 5: notes' aliases, a list of their own. A CHECK cannot be altered,
// so item_lists is made again with 'alias' among its lists.
void addAliasList(Database& db) {
  db.execute(R"sql(
ALTER TABLE item_lists RENAME TO item_lists_before_aliases;
CREATE TABLE item_lists(
  item INTEGER NOT NULL REFERENCES items(number) ON DELETE CASCADE,
  list TEXT NOT NULL CHECK (list IN ('tag', 'alias', 'highlight', 'task', 'speaker')),
  position INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (item, list, position)
) WITHOUT ROWID;
INSERT INTO item_lists SELECT item, list, position, text FROM item_lists_before_aliases;
DROP TABLE item_lists_before_aliases;
)sql");
}

// Version 7: the device and inode of a transcribed file.
void addFileIdentity(Database& db) {
  db.execute(
      "ALTER TABLE items ADD COLUMN source_device INTEGER;"
      "ALTER TABLE items ADD COLUMN source_inode INTEGER;"
      "CREATE INDEX items_by_inode ON items(source_inode) WHERE source_inode IS NOT NULL;");
}

// Version 8: the index made anew with kWordTokenizer, which cuts Chinese,
// Japanese and Thai into words and folds case fully, from each item's text
// as ItemStore::add() writes it; the rowids stay the items' text_key.
void reindexWords(Database& db) {
  db.execute(("DROP TABLE items_text; " + textIndex()).c_str());
  Statement items(db,
                  "SELECT number, text_key, title, text, summary FROM items "
                  "WHERE text_key IS NOT NULL ORDER BY text_key");
  Statement segments(
      db, "SELECT speaker, start_at, end_at, text FROM segments WHERE item = ?1 ORDER BY position");
  Statement lists(db,
                  "SELECT list, text FROM item_lists WHERE item = ?1 AND list <> 'speaker' "
                  "ORDER BY position");
  Statement insert(db,
                   "INSERT INTO items_text(rowid, title, body, summary, extra) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)");
  while (items.step()) {
    Item item;
    const std::int64_t number = items.integer(0);
    item.title = items.text(2);
    item.text = items.text(3);
    item.summary = items.text(4);
    segments.bind(1, number);
    while (segments.step())
      item.segments.push_back(
          {segments.text(0), segments.real(1), segments.real(2), segments.text(3)});
    segments.reset();
    lists.bind(1, number);
    while (lists.step()) {
      const std::string list = lists.text(0);
      (list == "tag"         ? item.tags
       : list == "alias"     ? item.aliases
       : list == "highlight" ? item.highlights
                             : item.tasks)
          .push_back(lists.text(1));
    }
    lists.reset();
    insert.bind(1, items.integer(1))
        .bind(2, item.title)
        .bind(3, indexedBody(item))
        .bind(4, item.summary)
        .bind(5, indexedExtra(item))
        .run();
  }
}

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
  // A new file gets kSchema, then the one step it lacks.
  if (found == 0) db.execute(withKinds(kSchema).c_str());
  if (found == 1) db.execute("ALTER TABLE items ADD COLUMN failure TEXT NOT NULL DEFAULT ''");
  if (found == 1 || found == 2)
    db.execute(
        "ALTER TABLE items ADD COLUMN source_size INTEGER;"
        "ALTER TABLE items ADD COLUMN source_mtime INTEGER;"
        "CREATE INDEX items_by_source ON items(source) WHERE kind = 'transcript';");
  if (found >= 1 && found < 4) addMadeWith(db);
  if (found >= 1 && found < 5) addAliasList(db);
  if (found < 6) keepFilesAndFolders(db);
  if (found >= 1 && found < 7) addFileIdentity(db);
  if (found >= 1 && found < 8) reindexWords(db);
  db.execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  transaction.commit();
}

}  // namespace mivo::app
