#include "app/store/item_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "app/store/schema.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

// Every word the full-text indexes hold, with its item, column and place,
// one a line.
std::vector<std::string> indexedWords(Database& db) {
  std::vector<std::string> out;
  for (const char* index : {"items_text", "items_names"}) {
    db.execute(("CREATE VIRTUAL TABLE IF NOT EXISTS temp.words_" + std::string(index) +
                " USING fts5vocab(main, " + index + ", instance)")
                   .c_str());
    Statement words(db, ("SELECT term, doc, col, offset FROM temp.words_" + std::string(index) +
                         " ORDER BY term, doc, col, offset")
                            .c_str());
    while (words.step())
      out.push_back(std::string(index) + " " + words.text(0) + " " + words.text(1) + " " +
                    words.text(2) + " " + words.text(3));
  }
  return out;
}

// That the indexes of the library at `path` hold its items' words and
// nothing else: as they are made anew from the items. An index told to
// take out other words than it was given keeps words of no item.
void expectIndexesHoldTheItems(const std::string& path) {
  Database db(path);
  addFullText(db);
  const std::vector<std::string> held = indexedWords(db);
  db.execute("INSERT INTO items_text(items_text) VALUES ('rebuild')");
  db.execute("INSERT INTO items_names(items_names) VALUES ('rebuild')");
  EXPECT_EQ(held, indexedWords(db));
}

TEST(ItemStore, MadeIdsAreStableSoReimportingReplaces) {
  testkit::TempFolder folder;
  ItemStore library(folder.path() + "/l.sqlite");
  std::vector<Item> items = testkit::knownItems();
  for (Item& item : items) item.id.clear();
  const auto first = library.add(items);
  const auto second = library.add(items);
  EXPECT_EQ(first, second);
  EXPECT_EQ(library.count(), static_cast<std::int64_t>(items.size()));
  for (const std::string& id : first) {
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdefghjkmnpqrstvwxyz"), std::string::npos);
  }
  items[0].text += " Changed.";
  EXPECT_NE(library.add({items[0]}).at(0), first[0]);
}

// Adds of more than a thousand items take a faster path (ids and keys of a
// new library looked up in memory, full-text rows written last with their
// words cut on another thread, CHECKs left to the code); what they leave
// must be what smaller adds leave.
TEST(ItemStore, LargeAddsLeaveWhatSmallAddsLeave) {
  std::vector<Item> items;
  for (int i = 0; i < 1200; ++i) {
    Item item;
    item.kind = kAllKinds[static_cast<std::size_t>(i % 4)];
    item.title = "Budget review " + std::to_string(i % 700);
    item.date = 1'700'000'000 + (i % 5) * 3600;  // many items of one second
    item.text = "budget plan " + std::to_string(i % 700);
    // Words of every way they are cut, with other spellings at their places.
    if (i % 5 == 1)
      item.text += " Zürich's Wi-Fi costs 1 899 francs; 東京で会議, ΣΊΣΥΦΟΣ e-mail 3.141";
    if (item.kind == Kind::meeting)
      item.segments = {{"Anna", 0, 5, "budget talk"}, {"Tom", 5, 9, "plan"}};
    if (item.kind == Kind::transcript) item.source = "/r" + std::to_string(i) + ".m4a";
    if (i % 3 == 0) item.id = "given" + std::to_string(i);
    // Long enough to be packed, on a thread of its own in a large add.
    if (i % 6 == 0)
      for (int j = 0; j < 30; ++j) item.text += " and the plan moved " + std::to_string(i + j);
    // Items without ids from 700 on repeat earlier ones: the same made id,
    // some with other tags, so that they replace an item of this same add.
    if (i % 2 == 0) item.tags = {"t" + std::to_string(i)};
    items.push_back(std::move(item));
  }
  testkit::TempFolder folder;
  ItemStore large(folder.path() + "/large.sqlite"), small(folder.path() + "/small.sqlite");
  auto addInParts = [&small](const std::vector<Item>& all) {
    std::vector<std::string> ids;
    AddCounts total;
    for (std::size_t from = 0; from < all.size(); from += 1000) {
      AddCounts counts;
      const std::vector<Item> part(
          all.begin() + static_cast<std::ptrdiff_t>(from),
          all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + 1000)));
      for (std::string& id : small.add(part, &counts)) ids.push_back(std::move(id));
      total.added += counts.added, total.replaced += counts.replaced;
      total.unchanged += counts.unchanged;
    }
    return std::make_pair(ids, total);
  };
  const Filter everything{{kAllKinds.begin(), kAllKinds.end()}, {}, {}, 10000};
  std::vector<Item> changed = items;
  for (std::size_t i = 0; i < changed.size(); i += 7) changed[i].text += " changed";
  for (const std::vector<Item>* round : {&items, &items, &changed}) {
    AddCounts counts;
    const std::vector<std::string> ids = large.add(*round, &counts);
    for (std::size_t i = 0; i < round->size(); i += 6)
      EXPECT_EQ(large.find(ids[i])->text, (*round)[i].text);
    const auto [smallIds, smallCounts] = addInParts(*round);
    EXPECT_EQ(ids, smallIds);
    EXPECT_EQ(std::tie(counts.added, counts.replaced, counts.unchanged),
              std::tie(smallCounts.added, smallCounts.replaced, smallCounts.unchanged));
    EXPECT_EQ(large.all({kAllKinds.begin(), kAllKinds.end()}),
              small.all({kAllKinds.begin(), kAllKinds.end()}));
    auto idsOf = [](const std::vector<Hit>& hits) {
      std::vector<std::string> out;
      for (const Hit& hit : hits) out.push_back(hit.id);
      return out;
    };
    EXPECT_EQ(idsOf(large.search({"budget"}, everything)),
              idsOf(small.search({"budget"}, everything)));
    EXPECT_EQ(large.search({"budget"}, everything).size(), static_cast<std::size_t>(large.count()));
    expectIndexesHoldTheItems(folder.path() + "/large.sqlite");
  }
}

TEST(ItemStore, FileIsWALWithAVersionedSchema) {
  testkit::TempFolder folder;
  const std::string path = folder.path() + "/l.sqlite";
  { ItemStore library(path); }
  {
    Database db(path);
    Statement mode(db, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
    Statement version(db, "PRAGMA user_version");
    ASSERT_TRUE(version.step());
    EXPECT_EQ(version.integer(0), kSchemaVersion);
    db.execute("PRAGMA user_version = 99");
  }
  EXPECT_THROW(ItemStore library(path), Error);
}

TEST(ItemStore, IntegrationsDefaultToOnAndPersist) {
  testkit::TempFolder folder;
  const std::string path = folder.path() + "/l.sqlite";
  Integrations settings = ItemStore(path).integrations();
  EXPECT_TRUE(settings.access);
  for (Kind kind : kAllKinds) EXPECT_TRUE(settings.allows(kind));
  settings.access = false;
  settings.kinds[static_cast<std::size_t>(Kind::meeting)] = false;
  ItemStore(path).setIntegrations(settings);
  const Integrations read = ItemStore(path).integrations();
  EXPECT_FALSE(read.access);
  EXPECT_FALSE(read.allows(Kind::meeting));
  EXPECT_TRUE(read.allows(Kind::note));
  EXPECT_EQ(ItemStore(path).setting("kind.meeting"), "off");
}

TEST(ItemStore, AnInterruptEndsSearchesAndListings) {
  testkit::TempFolder folder;
  ItemStore library(folder.path() + "/l.sqlite");
  library.add(testkit::knownItems());
  Filter filter;
  filter.kinds.assign(kAllKinds.begin(), kAllKinds.end());
  EXPECT_EQ(library.search({"budget"}, filter).size(), 5u);
  library.interrupt();
  for (auto call : {std::function<void()>([&] { library.search({"budget"}, filter); }),
                    std::function<void()>([&] { library.recent(filter); })}) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), "Mivo is stopping, so it cut this call short.");
    }
  }
  // Reading one item by its id is no search: it still answers.
  EXPECT_TRUE(library.find("dict0001"));
}

// A job's text goes into the transcript the job started and nowhere else:
// not into an item that took its id since, whatever that is.
TEST(ItemStore, AJobsEndIsWrittenOnlyIntoItsOwnTranscript) {
  Item running;
  running.kind = Kind::transcript, running.id = "job00001", running.title = "talk.wav";
  running.source = "/r/talk.wav", running.date = 1'800'000'000;
  running.state = TranscriptState::running;
  Item ended = running;
  ended.state = TranscriptState::done, ended.text = "The zeppelin lands at noon.";
  Item edited = running;
  edited.state = TranscriptState::done, edited.text = "What the person wrote.";
  Item note = edited;
  note.kind = Kind::note, note.source.clear();
  Item later = running;
  later.date += 60;

  const struct {
    const char* meanwhile;
    std::function<void(ItemStore&)> change;
    bool written;
  } cases[] = {
      {"nothing", [](ItemStore&) {}, true},
      {"a stop marked it failed", [](ItemStore& l) { l.failRunning("stopped"); }, true},
      {"an edited copy was imported", [&](ItemStore& l) { l.add({edited}); }, false},
      {"a note took its id", [&](ItemStore& l) { l.add({note}); }, false},
      {"another job's transcript took its id", [&](ItemStore& l) { l.add({later}); }, false},
      {"it was removed", [](ItemStore& l) { l.remove({"job00001"}); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meanwhile);
    testkit::TempFolder folder;
    ItemStore library(folder.path() + "/l.sqlite");
    library.add(testkit::knownItems());
    library.add({running});
    c.change(library);
    const std::optional<Item> before = library.find("job00001");
    EXPECT_EQ(library.finishTranscript(ended, "stopped"), c.written);
    Filter transcripts;
    transcripts.kinds = {Kind::transcript};
    const std::vector<Hit> found = library.search({"zeppelin"}, transcripts);
    if (c.written) {
      EXPECT_EQ(library.find("job00001"), ended);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].id, "job00001");
    } else {
      EXPECT_EQ(library.find("job00001"), before);
      EXPECT_TRUE(found.empty());
    }
  }
}

// A search reads a long text in growing pieces: the passages must be those
// of the whole text, for words before, across and after the places where a
// piece ends, and for a meeting's words found only in its segments.
TEST(ItemStore, ALongTextsPassageIsTheWholeTexts) {
  testkit::TempFolder folder;
  const std::string path = folder.path() + "/l.sqlite";
  ItemStore library(path);
  Item talk;
  talk.kind = Kind::transcript, talk.id = "talk", talk.title = "w0 w1", talk.date = 1;
  std::vector<std::string> words;
  std::vector<std::size_t> starts;
  for (int i = 0; talk.text.size() < 400000; ++i) {
    starts.push_back(talk.text.size());
    words.push_back("w" + std::to_string(i));
    talk.text += words.back() + (i % 10 == 9 ? ". " : " ");
  }
  Item meeting = talk;
  meeting.kind = Kind::meeting, meeting.id = "meeting", meeting.date = 2;
  meeting.segments = {{"Anna Berg", 0, 5, "The zeta plan."}};
  library.add({talk, meeting});

  std::vector<std::string> queries = {words.front(), words[2], words.back(), "zeta"};
  for (std::size_t boundary : {std::size_t{16 * 1024}, std::size_t{(16 + 256) * 1024}}) {
    const auto at = std::upper_bound(starts.begin(), starts.end(), boundary) - starts.begin();
    for (auto i = at - 3; i < at + 3; ++i) queries.push_back(words[static_cast<std::size_t>(i)]);
  }
  const Database db(path);
  const Tokenizer tokenizer(db, addFullText(db));
  Filter filter;
  filter.kinds.assign(kAllKinds.begin(), kAllKinds.end());
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    const Terms terms = tokenizer.terms({query});
    const std::vector<Hit> hits = library.search({query}, filter);
    EXPECT_EQ(hits.size(), query == "zeta" ? 1u : 2u);
    for (const Hit& hit : hits) {
      SCOPED_TRACE(hit.id);
      std::vector<Section> sections = {{"", std::string(afterTitle(talk.text, talk.title)), {}}};
      if (hit.id == "meeting") sections.push_back({"Anna Berg", "The zeta plan.", 0.0});
      EXPECT_EQ(hit.passage, passage(tokenizer, terms, sections, [] {}));
    }
  }
}

// What a file's schema holds, one line an object: each table with its
// columns (name, type, NOT NULL, default, place in the key), each index and
// trigger with its SQL. A column added by ALTER TABLE shows in a table's SQL
// as it was added, so tables are compared by their columns.
std::vector<std::string> layoutOf(const std::string& path) {
  Database db(path);
  addFullText(db);
  Statement objects(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  Statement columns(db,
                    "SELECT name, type, \"notnull\", dflt_value, pk, hidden "
                    "FROM pragma_table_xinfo(?1)");
  std::vector<std::string> out;
  while (objects.step()) {
    std::string line = objects.text(0) + " " + objects.text(1) + ":";
    if (objects.text(0) != "table" || objects.text(2).starts_with("CREATE VIRTUAL"))
      line += " " + objects.text(2);
    if (objects.text(0) == "table") {
      columns.bind(1, objects.text(1));
      while (columns.step()) {
        line += " (" + columns.text(0) + " " + columns.text(1);
        for (int i = 2; i < 6; ++i) line += " " + (columns.isNull(i) ? "-" : columns.text(i));
        line += ")";
      }
      columns.reset();
    }
    out.push_back(line);
  }
  return out;
}

TEST(ItemStore, OlderSchemasAreBroughtToTheLayoutOfANewFile) {
  // Each older file is made from today's by taking away what it lacked.
  // Before version 10, items knew no modified date, and item_lists allowed
  // no 'property'.
  const std::string noProperties =
      "ALTER TABLE items DROP COLUMN modified; ALTER TABLE item_lists RENAME TO today;"
      "CREATE TABLE item_lists(item INTEGER NOT NULL REFERENCES items(number) ON DELETE CASCADE,"
      "  list TEXT NOT NULL CHECK (list IN ('tag', 'alias', 'highlight', 'task', 'speaker')),"
      "  position INTEGER NOT NULL, text TEXT NOT NULL, PRIMARY KEY (item, list, position))"
      "  WITHOUT ROWID;"
      "INSERT INTO item_lists SELECT * FROM today; DROP TABLE today;";
  // Before version 12, each index kept its own copy of its text, and a
  // trigger for each deleted an item's row.
  const std::string ownCopies =
      "DROP TRIGGER items_words_of_deleted_item; DROP TABLE items_text; DROP TABLE items_names;"
      "DROP VIEW items_indexed;"
      "CREATE VIRTUAL TABLE items_text USING fts5(title, body, summary, extra, "
      "tokenize = 'porter mivo_words');"
      "INSERT INTO items_text(rowid, title, body, summary, extra) "
      "SELECT text_key, title, text, summary, '' FROM items;"
      "CREATE VIRTUAL TABLE items_names USING fts5(names, tokenize = 'porter mivo_words');"
      "INSERT INTO items_names(rowid, names) SELECT text_key, title FROM items;"
      "CREATE TRIGGER items_text_of_deleted_item AFTER DELETE ON items BEGIN "
      "DELETE FROM items_text WHERE rowid = old.text_key; END;"
      "CREATE TRIGGER items_names_of_deleted_item AFTER DELETE ON items BEGIN "
      "DELETE FROM items_names WHERE rowid = old.text_key; END;";
  // Before version 9, the database left items_text to the code that deleted
  // an item.
  const std::string noTrigger = "DROP TRIGGER items_text_of_deleted_item;";
  // Before version 8, FTS5's own tokenizer cut the index's words.
  const std::string ownTokenizer =
      "DROP TABLE items_text;"
      "CREATE VIRTUAL TABLE items_text USING fts5(title, body, summary, extra, "
      "tokenize = 'porter unicode61 remove_diacritics 2');"
      "INSERT INTO items_text(rowid, title, body, summary, extra) "
      "SELECT text_key, title, text, summary, '' FROM items;";
  // Before version 7, transcripts knew no device and inode.
  const std::string noInodes =
      "DROP INDEX items_by_inode; ALTER TABLE items DROP COLUMN source_device;"
      "ALTER TABLE items DROP COLUMN source_inode;";
  // Before version 6, items knew no files and no folder was kept.
  const std::string beforeFiles =
      "DROP INDEX items_by_file; DROP TABLE kept_folders; ALTER TABLE items DROP COLUMN file;"
      "ALTER TABLE items DROP COLUMN file_size; ALTER TABLE items DROP COLUMN file_mtime;";
  // Before version 5, item_lists allowed no 'alias'.
  const std::string noAliases =
      "ALTER TABLE item_lists RENAME TO today;"
      "CREATE TABLE item_lists(item INTEGER NOT NULL REFERENCES items(number) ON DELETE CASCADE,"
      "  list TEXT NOT NULL CHECK (list IN ('tag', 'highlight', 'task', 'speaker')),"
      "  position INTEGER NOT NULL, text TEXT NOT NULL, PRIMARY KEY (item, list, position))"
      "  WITHOUT ROWID;"
      "INSERT INTO item_lists SELECT * FROM today; DROP TABLE today;";
  // Before version 13, a kept folder ignored no paths, and no skipped file
  // was remembered.
  const std::string noIgnoring =
      "DROP TABLE skipped_files; ALTER TABLE kept_folders DROP COLUMN ignored;";
  // Before version 11, no index of names.
  const std::string noNames = "DROP TRIGGER items_names_of_deleted_item; DROP TABLE items_names;";
  // Before version 14, every text was stored plain, and the index of words
  // had the title as its first column.
  const std::string plainTexts =
      "UPDATE items SET text = unpacked(text); DROP VIEW items_indexed;"
      "CREATE VIEW items_indexed AS SELECT text_key, title,"
      "  text || coalesce((SELECT group_concat(s.speaker || ': ' || s.text || char(10), '')"
      "                    FROM segments s WHERE s.item = items.number), '') AS body,"
      "  summary,"
      "  coalesce((SELECT group_concat(l.text || char(10), '') FROM item_lists l"
      "            WHERE l.item = items.number AND l.list <> 'speaker'), '') AS extra,"
      "  title || coalesce((SELECT group_concat(char(10) || l.text, '') FROM item_lists l"
      "                     WHERE l.item = items.number AND l.list = 'alias'), '') AS names "
      "FROM items WHERE text_key IS NOT NULL;"
      "DROP TABLE items_text;"
      "CREATE VIRTUAL TABLE items_text USING fts5(title, body, summary, extra, "
      "content = 'items_indexed', content_rowid = 'text_key', tokenize = 'porter mivo_words');"
      "INSERT INTO items_text(items_text, rank) VALUES ('hashsize', 8388608);"
      "INSERT INTO items_text(items_text) VALUES ('rebuild');";
  const std::string before13 = plainTexts;
  const std::string before12 = before13 + noIgnoring + ownCopies;
  const std::string before11 = before12 + noNames;
  const std::string before7 = before11 + noProperties + noTrigger + ownTokenizer + noInodes;
  const std::pair<int, std::string> older[] = {
      {1, before7 + beforeFiles + noAliases +
              "DROP INDEX items_by_source; ALTER TABLE items DROP COLUMN failure;"
              "ALTER TABLE items DROP COLUMN source_size; ALTER TABLE items DROP COLUMN "
              "source_mtime; ALTER TABLE items DROP COLUMN made_with"},
      {2, before7 + beforeFiles + noAliases +
              "DROP INDEX items_by_source; ALTER TABLE items DROP COLUMN source_size;"
              "ALTER TABLE items DROP COLUMN source_mtime; ALTER TABLE items DROP COLUMN "
              "made_with"},
      {3, before7 + beforeFiles + noAliases + "ALTER TABLE items DROP COLUMN made_with"},
      {4, before7 + beforeFiles + noAliases},
      {5, before7 + beforeFiles},
      {6, before7},
      {7, before11 + noProperties + noTrigger + ownTokenizer},
      {8, before11 + noProperties + noTrigger},
      {9, before11 + noProperties + ownTokenizer},
      // Before version 11, the index kept no word's other spellings, and
      // there was no index of names.
      {10, before11 + ownTokenizer},
      {11, before12},
      {12, before13 + noIgnoring},
      {13, before13},
  };
  testkit::TempFolder freshFolder;
  const std::string fresh = freshFolder.path() + "/l.sqlite";
  { ItemStore made(fresh); }
  for (const auto& [version, takeAway] : older) {
    SCOPED_TRACE(version);
    testkit::TempFolder folder;
    const std::string path = folder.path() + "/l.sqlite";
    // And a note long enough to be packed.
    std::vector<Item> items = testkit::knownItems();
    items.push_back(items.front());
    items.back().id = "long", items.back().text = std::string(50, ' ') + "longword";
    for (int i = 0; i < 100; ++i) items.back().text += " and more words " + std::to_string(i);
    ItemStore(path).add(items);
    {
      Database db(path);
      addFullText(db);
      // A comment its notes app hides, read into the note before it was left
      // out (version 12 left it out of the items too).
      if (version < 12)
        db.execute("UPDATE items SET text = text || ' %%secret%%' WHERE id = 'note0001'");
      db.execute(takeAway.c_str());
      db.execute(("PRAGMA user_version = " + std::to_string(version)).c_str());
      // The file made is as old as it says: before version 5 it refuses an alias.
      if (version < 5) {
        EXPECT_THROW(db.execute("INSERT INTO item_lists VALUES (1, 'alias', 0, 'x')"), Error);
      }
    }
    ItemStore library(path);
    EXPECT_EQ(layoutOf(path), layoutOf(fresh));
    expectIndexesHoldTheItems(path);
    {
      Database db(path);
      Statement packed(db, "SELECT typeof(text) FROM items WHERE id = 'long'");
      ASSERT_TRUE(packed.step());
      EXPECT_EQ(packed.text(0), "blob");
    }
    EXPECT_EQ(library.find("long")->text, items.back().text);
    Filter all;
    all.kinds.assign(kAllKinds.begin(), kAllKinds.end());
    EXPECT_EQ(library.search({"secret"}, all).size(), 0u);
    // Its lists are kept, and a note's aliases are kept and found.
    std::optional<Item> note = library.find("note0001");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->tags, (std::vector<std::string>{"offsite", "ideas"}));
    note->aliases = {"Team trip"};
    library.add({*note});
    EXPECT_EQ(library.find("note0001")->aliases, note->aliases);
    Filter notes;
    notes.kinds = {Kind::note};
    EXPECT_EQ(library.search({"trip"}, notes).size(), 1u);
    // The index made anew keeps each word's other spellings.
    Filter dictations;
    dictations.kinds = {Kind::dictation};
    EXPECT_EQ(library.search({"followup"}, dictations).size(), 1u);
    const std::optional<Item> known = library.findFile("/home/me/Recordings/architect.m4a");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->id, "tran0002");
    EXPECT_EQ(known->failure, "");
    EXPECT_FALSE(known->sourceSize);
    EXPECT_EQ(known->madeWith, "");
    EXPECT_FALSE(known->sourceInode);
    Item changed = *known;
    changed.sourceSize = 4, changed.sourceModified = 1'700'000'000'123'456'789;
    changed.madeWith = "transcriber [\"whisper\",\"{file}\"]";
    changed.sourceDevice = 2049, changed.sourceInode = 131;
    library.add({changed});
    EXPECT_EQ(library.find("tran0002"), changed);
    EXPECT_EQ(library.findSameFile(changed)->id, "tran0002");
    EXPECT_EQ(library.failRunning("x"), 0);
    // What version 6 added: items that know their files, and kept folders.
    EXPECT_EQ(known->file, "");
    Item filed = *library.find("note0001");
    filed.file = "/notes/a.md", filed.fileSize = 12, filed.fileModified = 5;
    library.add({filed});
    EXPECT_EQ(library.filesUnder("/notes").size(), 1u);
    library.keepFolder({"/notes", Kind::note, std::nullopt, std::nullopt, 0, {"Templates/"}});
    EXPECT_EQ(library.keptFolders().at(0).items, 1);
    // What version 13 added: the paths a kept folder ignores, and the
    // skipped files a sync named.
    EXPECT_EQ(library.keptFolders().at(0).ignore, std::vector<std::string>{"Templates/"});
    library.rememberSkipped("/notes", {"/notes"}, {}, {{"/notes/a.mp3", "is audio"}});
    EXPECT_EQ(library.skippedUnder("/notes").at("/notes/a.mp3"), "is audio");
  }
}

// An item made from a file is that file's: reading the file again, changed,
// replaces it and keeps its id, and an item of another file is never taken
// for it, however alike the two are.
TEST(ItemStore, AFileHasOneItemWhateverItHolds) {
  testkit::TempFolder folder;
  ItemStore library(folder.path() + "/l.sqlite");
  auto fromFile = [](const std::string& file, const std::string& text) {
    Item item;
    item.kind = Kind::note, item.title = "Plans", item.date = 1'700'000'000, item.text = text;
    item.file = file, item.fileSize = static_cast<std::int64_t>(text.size());
    item.fileModified = 1;
    return item;
  };
  const std::string id = library.add({fromFile("/n/a.md", "one")}).at(0);
  AddCounts counts;
  EXPECT_EQ(library.add({fromFile("/n/a.md", "two")}, &counts).at(0), id);
  EXPECT_EQ(counts.replaced, 1u);
  EXPECT_EQ(library.find(id)->text, "two");
  // What a.md first held, now in b.md: the id made for it is a.md's item's,
  // so it is salted.
  const std::string other = library.add({fromFile("/n/b.md", "one")}).at(0);
  EXPECT_NE(other, id);
  EXPECT_EQ(library.count(), 2);

  // Only the file's time changed: the item stays, its file's time is written.
  Item touched = fromFile("/n/a.md", "two");
  touched.fileModified = 2;
  library.add({touched}, &counts);
  EXPECT_EQ(counts.unchanged, 1u);
  EXPECT_EQ(library.find(id)->fileModified, 2);
  // The item read back as the import form has no file, and keeps its own.
  Item edited = *library.find(id);
  edited.file.clear(), edited.fileSize.reset(), edited.fileModified.reset();
  edited.text = "edited";
  library.add({edited});
  EXPECT_EQ(library.find(id)->file, "/n/a.md");

  // A sync removes the items of files gone before it writes: a file renamed
  // unchanged comes back with its id.
  library.keepFolder({"/n", {}, {}, {}, 0, {}});
  EXPECT_EQ(library.syncFiles("/n", {fromFile("/n/c.md", "one")}, {"/n/b.md"}, &counts), 1u);
  ASSERT_TRUE(library.find(other));
  EXPECT_EQ(library.find(other)->file, "/n/c.md");
  EXPECT_EQ(library.count(), 2);

  // A sync that ends after its folder was forgotten (folders remove while it
  // read the files) writes nothing: no item may stay that no folder owns.
  EXPECT_EQ(library.forgetFolder("/n"), 2u);
  EXPECT_EQ(library.syncFiles("/n", {fromFile("/n/d.md", "late")}, {}), std::nullopt);
  EXPECT_EQ(library.count(), 0);
}

// However an item leaves the library or changes, the indexes then hold its
// words as it stands, and none of an item gone: a word left behind would
// find an item whose key a later item may be given.
TEST(ItemStore, TheIndexesFollowTheItems) {
  std::vector<Item> items = testkit::knownItems();
  items[0].file = "/notes/a.md", items[0].fileSize = 1, items[0].fileModified = 1;
  Item running;
  running.id = "tran0009", running.kind = Kind::transcript, running.title = "Talk";
  running.date = 1'700'000'000, running.source = "/r/talk.m4a";
  running.state = TranscriptState::running;
  items.push_back(running);
  // Every list twice, out of the order item_lists keeps them in: an add
  // makes an item's words from the item in memory, a delete reads them from
  // the file, and the two must agree on every word's place.
  Item everyList = items[3];
  everyList.id = "meet0010";
  everyList.title = "Roadmap sync";
  everyList.tags = {"zebra", "apple"};
  everyList.aliases = {"road map", "sync-up"};
  everyList.properties = {"status: draft", "owner: Tom"};
  everyList.highlights = {"Wi-Fi plan", "1,899 euros"};
  everyList.tasks = {"Tom books Zürich", "Anna sends notes"};
  everyList.summary = "Planned the café launch.";
  items.push_back(everyList);
  const struct {
    const char* how;
    std::function<void(ItemStore&)> change;
  } cases[] = {
      {"deleted",
       [&](ItemStore& library) {
         library.remove({items[1].id, items[2].id, everyList.id});
       }},
      {"replaced",
       [&](ItemStore& library) {
         Item changed = items[3];
         changed.text += " and more";
         changed.segments.at(0).text += " also";
         library.add({changed});
       }},
      {"replaced by a later item of the same add",
       [&](ItemStore& library) {
         // Made ids: the second is taken for the first, changed.
         Item first = items[2];
         first.id.clear();
         Item second = first;
         second.tags.push_back("more");
         AddCounts counts;
         library.add({first, second}, &counts);
         EXPECT_EQ(counts.replaced, 1u);
       }},
      {"its file gone",
       [](ItemStore& library) {
         library.keepFolder({"/notes", {}, {}, {}, 0, {}});
         library.syncFiles("/notes", {}, {"/notes/a.md"});
       }},
      {"its folder given up", [](ItemStore& library) { library.forgetFolder("/notes"); }},
      {"its transcript finished",
       [&](ItemStore& library) {
         Item done = running;
         done.state = TranscriptState::done, done.text = "The words that were said.";
         EXPECT_TRUE(library.finishTranscript(done, "interrupted"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testkit::TempFolder folder;
    const std::string path = folder.path() + "/l.sqlite";
    ItemStore library(path);
    library.add(items);
    library.keepFolder({"/notes", std::nullopt, std::nullopt, std::nullopt, 0, {}});
    c.change(library);
    expectIndexesHoldTheItems(path);
  }
}

// A library of version 7 indexed its words with FTS5's own tokenizer, which
// finds no word inside Japanese text: opened, its index is made anew, as
// adding the same items to a new library makes it.
// A word far past kLongestWord is indexed by its start, a search for it is
// cut the same way and finds its item, and the words around it are found
// as ever.
TEST(ItemStore, AWordTooLongIsFoundByItsStart) {
  testkit::TempFolder folder;
  ItemStore library(folder.path() + "/l.sqlite");
  std::string key;
  while (key.size() < 100000) key += "ب";
  Item note;
  note.kind = Kind::note, note.id = "long0001", note.title = "Key", note.date = 1;
  note.text = "The budget key " + key + " ends here.";
  library.add({note});
  Filter filter;
  filter.kinds.assign(kAllKinds.begin(), kAllKinds.end());
  for (const std::string& query : {std::string("budget"), key, std::string("ends")}) {
    SCOPED_TRACE(query.substr(0, 10));
    const std::vector<Hit> hits = library.search({query}, filter);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, "long0001");
  }
}

TEST(ItemStore, AnOlderIndexIsMadeAnewWithTheWordBreaker) {
  std::vector<Item> items = testkit::knownItems();
  items[0].text += " 東京で会議がありました。";
  items[2].tags.push_back("予算");
  items[3].segments[1].text += " ΣΊΣΥΦΟΣ";
  testkit::TempFolder folder;
  const std::string older = folder.path() + "/older.sqlite", fresh = folder.path() + "/new.sqlite";
  ItemStore(older).add(items);
  ItemStore(fresh).add(items);
  {
    Database db(older);
    addFullText(db);
    db.execute(
        "DROP TABLE skipped_files; ALTER TABLE kept_folders DROP COLUMN ignored;"
        "DROP TRIGGER items_words_of_deleted_item; DROP TABLE items_names;"
        "DROP TABLE items_text; DROP VIEW items_indexed;"
        "ALTER TABLE items DROP COLUMN modified;"
        "CREATE VIRTUAL TABLE items_text USING fts5(title, body, summary, extra, "
        "tokenize = 'porter unicode61 remove_diacritics 2');"
        "INSERT INTO items_text(rowid, title, body, summary, extra) "
        "SELECT text_key, title, text, summary, '' FROM items;"
        "PRAGMA user_version = 7");
  }
  Filter filter;
  filter.kinds.assign(kAllKinds.begin(), kAllKinds.end());
  ItemStore library(older);
  for (const auto& [word, id] : {std::pair{"東京", "dict0001"},
                                 {"予算", "note0001"},
                                 {"σισυφοσ", "meet0001"},
                                 {"walking", "note0001"}}) {
    SCOPED_TRACE(word);
    const std::vector<Hit> hits = library.search({word}, filter);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, id);
  }
  auto words = [](const std::string& path) {
    Database db(path);
    addFullText(db);
    return indexedWords(db);
  };
  EXPECT_EQ(words(older), words(fresh));
}

}  // namespace
}  // namespace mivo::app
