// An item's row in the library file, described once: the columns of the
// items table, each with its SQL and the Item field it holds, and the lists
// of item_lists. The schema, the reader and the writer all walk these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/item.h"
#include "app/store/sqlite.h"

namespace mivo::app {

// The columns of items are one list, in item_row.cc: each column's name,
// its type and constraints, and the Item field it holds. The functions below
// walk it.

// The place of the column `name` in the list, which is also its place in a
// row of itemColumnNames(). Throws Error for a name not there.
int itemColumn(std::string_view name);

// "number, id, kind, ...": every column, for a SELECT whose row itemOfRow()
// reads. `besideTexts` gives the text and the summary as '', to be read
// through StoredText no further than the caller asks: a statement that names a
// column reads all of it at every step.
std::string itemColumnNames(bool besideTexts = false);

// The item of the row a statement of itemColumnNames() is on, without its
// lists and segments.
Item itemOfRow(const Statement& row);

// "INSERT INTO items(...) VALUES (...)" with a parameter for each column in
// the list's order: bindItem() binds those the item's fields give, and the
// writer binds :number and :text_key, which it hands out. bindItem() binds
// the texts in place: `item` must stay unchanged until the insert has run.
std::string itemInsert();
// `storedText`, when given, is packText() of the item's text, made ahead.
void bindItem(Statement& insert, const Item& item,
              const std::optional<std::string>& storedText = std::nullopt);

// "CREATE TABLE items(...)": the table as a new file lays it out, the
// columns in the order older files gained them.
std::string itemsTable();
// "ALTER TABLE items ADD COLUMN ...": how an older file gains the column
// `name`. Throws Error for a name not in the list.
std::string addItemColumn(std::string_view name);

// "'dictation', 'note', ...": the kinds' names as an SQL list, for a CHECK.
std::string sqlKindNames();

// A list of item_lists: its name there and the Item member that holds it.
struct ItemList {
  std::string_view name;
  std::vector<std::string> Item::*entries;
};

// The lists, in the order they are written and read.
inline constexpr ItemList kItemLists[] = {{"tag", &Item::tags},
                                          {"alias", &Item::aliases},
                                          {"property", &Item::properties},
                                          {"highlight", &Item::highlights},
                                          {"task", &Item::tasks},
                                          {"speaker", &Item::speakers}};

}  // namespace mivo::app
