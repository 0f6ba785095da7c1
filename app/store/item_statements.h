// What the files that define ItemStore's members share, and no one else
// includes: the statements a store keeps prepared on its connection, and
// how a filter's kinds are bound to them.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "app/store/item_store.h"
#include "app/store/schema.h"

namespace mivo::app {

// kItemColumns with the text and the summary given as '': the find
// statements leave those two, which may be megabytes, to be read through
// Blob no further than the caller asks. A statement that names a column
// reads all of it at every step.
inline std::string columnsBesideTexts() {
  std::string columns = kItemColumns;
  const std::string_view texts = "text, summary";
  return columns.replace(columns.find(texts), texts.size(), "'', ''");
}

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
        recent(db,
               "SELECT kind, id, title, date, number, state, failure "
               "FROM items WHERE kind IN (?1, ?2, ?3, ?4) AND date >= ?5 AND date < ?6 "
               "ORDER BY date DESC, number DESC LIMIT ?7"),
        find(db, ("SELECT " + columnsBesideTexts() + " FROM items WHERE id = ?1").c_str()),
        findVideo(db, ("SELECT " + columnsBesideTexts() +
                       " FROM items WHERE video = ?1 AND kind = 'transcript' "
                       "ORDER BY date DESC LIMIT 1")
                          .c_str()),
        findFile(db, ("SELECT " + columnsBesideTexts() +
                      " FROM items WHERE source = ?1 AND kind = 'transcript' "
                      "ORDER BY date DESC LIMIT 1")
                         .c_str()),
        findSameFile(db, ("SELECT " + columnsBesideTexts() +
                          " FROM items WHERE source_inode = ?2 AND source_device = ?1 "
                          "AND source_size = ?3 AND source_mtime = ?4 AND kind = 'transcript' "
                          "AND state = 'done' ORDER BY date DESC LIMIT 1")
                             .c_str()),
        lists(db, "SELECT text FROM item_lists WHERE item = ?1 AND list = ?2 ORDER BY position"),
        segments(db,
                 "SELECT speaker, start_at, end_at, text FROM segments WHERE item = ?1 ORDER BY "
                 "position"),
        setting(db, "SELECT value FROM settings WHERE key = ?1") {}

  Statement search, holding, recent, find, findVideo, findFile, findSameFile, lists, segments,
      setting;
};

// The lists of `item` (an Item or a const Item) by their names in
// item_lists, in the order they are written and read.
template <typename AnItem>
auto namedLists(AnItem& item) {
  using Entries = decltype(&item.tags);
  return std::array<std::pair<const char*, Entries>, 5>{{{"tag", &item.tags},
                                                         {"alias", &item.aliases},
                                                         {"highlight", &item.highlights},
                                                         {"task", &item.tasks},
                                                         {"speaker", &item.speakers}}};
}

// The first bytes of the text in `row` of the column `texts` reads, at most
// `limit` of them, cut before a character that would pass it; "" when there
// is no such row.
std::string textPrefix(Blob& texts, std::int64_t row, std::size_t limit);

// Binds the kinds to four parameters from `first` on; unused ones are NULL,
// which matches nothing in "kind IN (...)".
inline void bindKinds(Statement& s, int first, const std::vector<Kind>& kinds) {
  for (int i = 0; i < static_cast<int>(kAllKinds.size()); ++i) {
    if (i < static_cast<int>(kinds.size()))
      s.bind(first + i, kindName(kinds[static_cast<std::size_t>(i)]));
    else
      s.bindNull(first + i);
  }
}

}  // namespace mivo::app
