#include "app/store/item_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "app/store/schema.h"
#include "testing/served_app.h"

namespace mivo::app {
namespace {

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
// new library looked up in memory, full-text rows written last, CHECKs left
// to the code); what they leave must be what smaller adds leave.
TEST(ItemStore, LargeAddsLeaveWhatSmallAddsLeave) {
  std::vector<Item> items;
  for (int i = 0; i < 1200; ++i) {
    Item item;
    item.kind = kAllKinds[static_cast<std::size_t>(i % 4)];
    item.title = "Budget review " + std::to_string(i % 700);
    item.date = 1'700'000'000 + (i % 5) * 3600;  // many items of one second
    item.text = "budget plan " + std::to_string(i % 700);
    if (item.kind == Kind::meeting)
      item.segments = {{"Anna", 0, 5, "budget talk"}, {"Tom", 5, 9, "plan"}};
    if (item.kind == Kind::transcript) item.source = "/r" + std::to_string(i) + ".m4a";
    if (i % 3 == 0) item.id = "given" + std::to_string(i);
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
    // No full-text row is left without its item (search would not show it).
    Database file(folder.path() + "/large.sqlite");
    Statement rows(file, "SELECT count(*) FROM items_text");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.integer(0), large.count());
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
  for (std::size_t boundary : {std::size_t{16 * 1024}, std::size_t{256 * 1024}}) {
    const auto at = std::upper_bound(starts.begin(), starts.end(), boundary) - starts.begin();
    for (auto i = at - 3; i < at + 3; ++i) queries.push_back(words[static_cast<std::size_t>(i)]);
  }
  const Database db(path);
  const Tokenizer tokenizer(db);
  Filter filter;
  filter.kinds.assign(kAllKinds.begin(), kAllKinds.end());
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    const std::vector<std::string> terms = tokenizer.terms({query});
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

TEST(ItemStore, OlderSchemasGainTheirMissingColumns) {
  // Each older file is made from today's by taking away what it lacked.
  const std::pair<int, const char*> older[] = {
      {1,
       "DROP INDEX items_by_source; ALTER TABLE items DROP COLUMN failure;"
       "ALTER TABLE items DROP COLUMN source_size; ALTER TABLE items DROP COLUMN source_mtime"},
      {2,
       "DROP INDEX items_by_source; ALTER TABLE items DROP COLUMN source_size;"
       "ALTER TABLE items DROP COLUMN source_mtime"},
  };
  for (const auto& [version, takeAway] : older) {
    SCOPED_TRACE(version);
    testkit::TempFolder folder;
    const std::string path = folder.path() + "/l.sqlite";
    ItemStore(path).add(testkit::knownItems());
    {
      Database db(path);
      db.execute(takeAway);
      db.execute(("PRAGMA user_version = " + std::to_string(version)).c_str());
    }
    ItemStore library(path);
    const std::optional<Item> known = library.findFile("/home/me/Recordings/architect.m4a");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->id, "tran0002");
    EXPECT_EQ(known->failure, "");
    EXPECT_FALSE(known->sourceSize);
    Item changed = *known;
    changed.sourceSize = 4, changed.sourceModified = 1'700'000'000'123'456'789;
    library.add({changed});
    EXPECT_EQ(library.find("tran0002")->sourceModified, changed.sourceModified);
    EXPECT_EQ(library.failRunning("x"), 0);
  }
}

// A library of version 3 indexed its words with FTS5's own tokenizer, which
// finds no word inside Japanese text: opened, its index is made anew, as
// adding the same items to a new library makes it.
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
    db.execute(
        "DROP TABLE items_text;"
        "CREATE VIRTUAL TABLE items_text USING fts5(title, body, summary, extra, "
        "tokenize = 'porter unicode61 remove_diacritics 2');"
        "INSERT INTO items_text(rowid, title, body, summary, extra) "
        "SELECT text_key, title, text, summary, '' FROM items;"
        "PRAGMA user_version = 3");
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
  auto rows = [](const std::string& path) {
    Database db(path);
    Statement s(db,
                "SELECT items_text.rowid, i.id, items_text.title, body, items_text.summary, "
                "extra FROM items_text JOIN items i ON i.text_key = items_text.rowid "
                "ORDER BY items_text.rowid");
    std::vector<std::string> out;
    while (s.step()) {
      std::string row = std::to_string(s.integer(0));
      for (int column = 1; column < 6; ++column) row += "|" + s.text(column);
      out.push_back(row);
    }
    return out;
  };
  EXPECT_EQ(rows(older), rows(fresh));
  EXPECT_EQ(rows(older).size(), items.size());
}

}  // namespace
}  // namespace mivo::app
