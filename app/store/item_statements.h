// What the files that define ItemStore's members share, and no one else
// includes: the statements a store keeps prepared on its connection, and
// how a filter's kinds are bound to them.
#pragma once

#include <string>
#include <vector>

#include "app/store/item_row.h"
#include "app/store/item_store.h"
#include "app/store/schema.h"

namespace mivo::app {

// The statements' filter on kinds: one parameter, :kinds, that holds the
// kinds' names as a JSON array.
constexpr const char* kOfKinds = "kind IN (SELECT value FROM json_each(:kinds))";

struct ItemStore::Statements {
  explicit Statements(const Database& db)
      : search(db, (std::string("SELECT i.kind, i.id, i.title, i.date, i.number, i.file IS NOT "
                                "NULL, items_text.rowid FROM items_text "
                                "JOIN items i ON i.text_key = items_text.rowid "
                                "WHERE items_text MATCH :query AND i.") +
                    kOfKinds +
                    " AND items_text.rowid >= :after AND items_text.rowid < :before "
                    "ORDER BY items_text.rowid DESC LIMIT :limit")
                       .c_str()),
        holding(db, (std::string("SELECT count(*) FROM (SELECT 1 FROM items_text "
                                 "JOIN items i ON i.text_key = items_text.rowid "
                                 "WHERE items_text MATCH :query AND i.") +
                     kOfKinds +
                     " AND items_text.rowid >= :after AND items_text.rowid < :before "
                     "LIMIT :limit)")
                        .c_str()),
        // As search, in the names' index.
        naming(db, (std::string("SELECT i.kind, i.id, i.title, i.date, i.number, "
                                "i.file IS NOT NULL, items_names.rowid FROM items_names "
                                "JOIN items i ON i.text_key = items_names.rowid "
                                "WHERE items_names MATCH :query AND i.") +
                    kOfKinds +
                    " AND items_names.rowid >= :after AND items_names.rowid < :before "
                    "ORDER BY items_names.rowid DESC LIMIT :limit")
                       .c_str()),
        holds(db, "SELECT 1 FROM items_text WHERE items_text MATCH :query AND rowid = :row"),
        recent(db, (std::string(
                        "SELECT kind, id, title, date, number, file IS NOT NULL, state, failure "
                        "FROM items WHERE ") +
                    kOfKinds +
                    " AND date >= :after AND date < :before "
                    "ORDER BY date DESC, number DESC LIMIT :limit")
                       .c_str()),
        find(db, ("SELECT " + itemColumnNames(true) + " FROM items WHERE id = ?1").c_str()),
        findVideo(db, ("SELECT " + itemColumnNames(true) +
                       " FROM items WHERE video = ?1 AND kind = 'transcript' "
                       "ORDER BY date DESC LIMIT 1")
                          .c_str()),
        findFile(db, ("SELECT " + itemColumnNames(true) +
                      " FROM items WHERE source = ?1 AND kind = 'transcript' "
                      "ORDER BY date DESC LIMIT 1")
                         .c_str()),
        findSameFile(db, ("SELECT " + itemColumnNames(true) +
                          " FROM items WHERE source_inode = ?2 AND source_device = ?1 "
                          "AND source_size = ?3 AND source_mtime = ?4 AND kind = 'transcript' "
                          "AND state = 'done' ORDER BY date DESC LIMIT 1")
                             .c_str()),
        lists(db, "SELECT text FROM item_lists WHERE item = ?1 AND list = ?2 ORDER BY position"),
        segments(db,
                 "SELECT speaker, start_at, end_at, text FROM segments WHERE item = ?1 ORDER BY "
                 "position"),
        setting(db, "SELECT value FROM settings WHERE key = ?1") {}

  Statement search, holding, naming, holds, recent, find, findVideo, findFile, findSameFile, lists,
      segments, setting;
};

// The first bytes of the text in `row` of the column `texts` reads, at most
// `limit` of them, cut before a character that would pass it; "" when there
// is no such row.
std::string textPrefix(StoredText& texts, std::int64_t row, std::size_t limit);

// Binds the kinds to :kinds of a statement that filters with kOfKinds.
inline void bindKinds(Statement& s, const std::vector<Kind>& kinds) {
  std::string names = "[";
  for (Kind kind : kinds)
    names += (names.size() > 1 ? ",\"" : "\"") + std::string(kindName(kind)) + "\"";
  s.bind(":kinds", names + "]");
}

}  // namespace mivo::app
