#include "app/store/item_row.h"

#include <optional>
#include <type_traits>

#include "app/store/packed_text.h"

namespace mivo::app {
namespace {

// One column of items: `read` sets its field of an Item from a row and
// `write` binds the field to a parameter. A column that holds no field of
// its own has neither (the row's number and full-text key, which the writer
// hands out), or only `write` (the video, derived from the source).
struct ItemColumn {
  std::string_view name;
  // Its type and constraints, as CREATE TABLE and ALTER TABLE ADD COLUMN
  // take them; {kinds} stands for sqlKindNames().
  std::string_view declaration;
  void (*read)(const Statement& row, int column, Item& item) = nullptr;
  void (*write)(Statement& s, int parameter, const Item& item) = nullptr;
  // A text of megabytes maybe, which the find statements leave to StoredText.
  bool large = false;
};

// The column of the Item field `field`, read and written as its type asks:
// text, a number, or a number that may be unknown (NULL).
template <auto field>
constexpr ItemColumn fieldColumn(std::string_view name, std::string_view declaration,
                                 bool large = false) {
  using Field = std::remove_reference_t<decltype(std::declval<Item&>().*field)>;
  ItemColumn column{name, declaration, nullptr, nullptr, large};
  if constexpr (std::is_same_v<Field, std::string>) {
    column.read = [](const Statement& row, int at, Item& item) { item.*field = row.text(at); };
    column.write = [](Statement& s, int at, const Item& item) { s.bindInPlace(at, item.*field); };
  } else if constexpr (std::is_same_v<Field, std::int64_t>) {
    column.read = [](const Statement& row, int at, Item& item) { item.*field = row.integer(at); };
    column.write = [](Statement& s, int at, const Item& item) { s.bind(at, item.*field); };
  } else {
    static_assert(std::is_same_v<Field, std::optional<std::int64_t>>);
    column.read = [](const Statement& row, int at, Item& item) {
      if (!row.isNull(at)) item.*field = row.integer(at);
    };
    column.write = [](Statement& s, int at, const Item& item) { s.bind(at, item.*field); };
  }
  return column;
}

const ItemColumn kColumns[] = {
    {"number", "INTEGER PRIMARY KEY"},
    fieldColumn<&Item::id>("id", "TEXT NOT NULL UNIQUE"),
    {"kind", "TEXT NOT NULL CHECK (kind IN ({kinds}))",
     [](const Statement& row, int at, Item& item) {
       item.kind = kindNamed(row.text(at)).value_or(Kind::dictation);
     },
     [](Statement& s, int at, const Item& item) { s.bindInPlace(at, kindName(item.kind)); }},
    fieldColumn<&Item::title>("title", "TEXT NOT NULL"),
    fieldColumn<&Item::date>("date", "INTEGER NOT NULL"),
    fieldColumn<&Item::duration>("duration", "INTEGER NOT NULL DEFAULT 0"),
    fieldColumn<&Item::app>("app", "TEXT NOT NULL DEFAULT ''"),
    // Packed where that makes it smaller: see packed_text.h.
    {"text", "TEXT NOT NULL DEFAULT ''",
     [](const Statement& row, int at, Item& item) {
       item.text = unpackedText(row.textInPlace(at));
     },
     [](Statement& s, int at, const Item& item) { bindStoredText(s, at, item.text); }, true},
    fieldColumn<&Item::summary>("summary", "TEXT NOT NULL DEFAULT ''", true),
    fieldColumn<&Item::source>("source", "TEXT NOT NULL DEFAULT ''"),
    // The YouTube video of the source, by which get_transcript finds it.
    {"video", "TEXT", nullptr,
     [](Statement& s, int at, const Item& item) {
       if (const std::optional<std::string> video = youTubeVideo(item.source))
         s.bind(at, *video);
       else
         s.bindNull(at);
     }},
    {"state", "TEXT NOT NULL DEFAULT 'done' CHECK (state IN ('running', 'done', 'failed'))",
     [](const Statement& row, int at, Item& item) {
       item.state = stateNamed(row.text(at)).value_or(TranscriptState::done);
     },
     [](Statement& s, int at, const Item& item) { s.bindInPlace(at, stateName(item.state)); }},
    {"text_key", "INTEGER UNIQUE"},
    fieldColumn<&Item::failure>("failure", "TEXT NOT NULL DEFAULT ''"),
    fieldColumn<&Item::sourceSize>("source_size", "INTEGER"),
    fieldColumn<&Item::sourceModified>("source_mtime", "INTEGER"),
    fieldColumn<&Item::madeWith>("made_with", "TEXT NOT NULL DEFAULT ''"),
    // NULL for an item of no file: the unique index holds only files.
    {"file", "TEXT", [](const Statement& row, int at, Item& item) { item.file = row.text(at); },
     [](Statement& s, int at, const Item& item) {
       if (item.file.empty())
         s.bindNull(at);
       else
         s.bindInPlace(at, item.file);
     }},
    fieldColumn<&Item::fileSize>("file_size", "INTEGER"),
    fieldColumn<&Item::fileModified>("file_mtime", "INTEGER"),
    fieldColumn<&Item::sourceDevice>("source_device", "INTEGER"),
    fieldColumn<&Item::sourceInode>("source_inode", "INTEGER"),
    fieldColumn<&Item::modified>("modified", "INTEGER"),
};

const ItemColumn& columnNamed(std::string_view name) {
  return kColumns[static_cast<std::size_t>(itemColumn(name))];
}

std::string declared(const ItemColumn& column) {
  std::string sql = std::string(column.name) + " " + std::string(column.declaration);
  const std::string_view kinds = "{kinds}";
  if (const std::size_t at = sql.find(kinds); at != std::string::npos)
    sql.replace(at, kinds.size(), sqlKindNames());
  return sql;
}

// The columns' names, or what `shown` gives for each, between `separator`s.
template <typename Shown>
std::string joined(std::string_view separator, Shown shown) {
  std::string out;
  for (const ItemColumn& column : kColumns)
    out += (out.empty() ? "" : std::string(separator)) + shown(column);
  return out;
}

}  // namespace

int itemColumn(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kColumns); ++i)
    if (kColumns[i].name == name) return static_cast<int>(i);
  throw Error("items has no column " + std::string(name), Error::Source::store);
}

std::string itemColumnNames(bool besideTexts) {
  return joined(", ", [besideTexts](const ItemColumn& column) {
    return besideTexts && column.large ? std::string("''") : std::string(column.name);
  });
}

Item itemOfRow(const Statement& row) {
  Item item;
  for (std::size_t i = 0; i < std::size(kColumns); ++i)
    if (kColumns[i].read) kColumns[i].read(row, static_cast<int>(i), item);
  return item;
}

std::string itemInsert() {
  const auto name = [](const ItemColumn& column) { return std::string(column.name); };
  const auto parameter = [](const ItemColumn& column) { return ":" + std::string(column.name); };
  return "INSERT INTO items(" + joined(", ", name) + ") VALUES (" + joined(", ", parameter) + ")";
}

void bindItem(Statement& insert, const Item& item, const std::optional<std::string>& storedText) {
  static const int text = itemColumn("text");
  // Parameters are numbered in the order they first appear: the column's
  // place, from 1.
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
    if (i == text && storedText) {
      if (storedText->empty())
        insert.bindInPlace(i + 1, item.text);
      else
        insert.bindBlob(i + 1, *storedText);
    } else if (kColumns[i].write) {
      kColumns[i].write(insert, i + 1, item);
    }
  }
}

std::string itemsTable() { return "CREATE TABLE items(\n  " + joined(",\n  ", declared) + "\n)"; }

std::string addItemColumn(std::string_view name) {
  return "ALTER TABLE items ADD COLUMN " + declared(columnNamed(name));
}

std::string sqlKindNames() {
  std::string names;
  for (Kind kind : kAllKinds)
    names += (names.empty() ? "'" : ", '") + std::string(kindName(kind)) + "'";
  return names;
}

}  // namespace mivo::app
