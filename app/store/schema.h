// The library file's layout, written down once: its tables, the version
// that says which of them a file has, and how the full-text index keys its
// rows.
//
// Tables (schema version kSchemaVersion, kept in PRAGMA user_version):
//   items       one row per item; dates are UTC epoch seconds; its columns
//               are listed once, in item_row.cc; its text packed where that
//               makes it smaller (packed_text.h)
//   item_lists  tags, aliases, properties, highlights, tasks and speakers, in order
//   segments    a meeting's transcript: speaker, start, end, text
//   items_indexed  a view: what the full-text indexes hold of each item,
//               its title, body (text and segments), summary, extra (tags,
//               aliases, properties, highlights, tasks) and names (title
//               and aliases), keyed by items.text_key: the date in the high
//               bits, so the indexes hold items newest last
//   items_text  FTS5 over the view's body, title, summary and extra; it
//               keeps only the index, and reads the text from the view
//   items_names FTS5 over the view's names, kept as items_text: a search
//               tells the items its words name without reading the
//               positions of a common word in every column of items_text.
//               A trigger takes an item's words out of both when it goes.
//   settings    key/value text
//   kept_folders  the folders kept in step with the library: path, the kind
//               of their text files (NULL: by file name), the device they
//               were on, when they were last synced, and the patterns of
//               the paths they pass over (a JSON array of strings)
//   skipped_files the files a sync of a kept folder skipped and named, and
//               why: named once, counted after
// A new file is given the current layout whole; an older one takes each
// migration step above its version, in order (schema.cc lists them with
// what each version added).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/store/item.h"
#include "app/store/sqlite.h"

namespace mivo::app {

constexpr int kSchemaVersion = 14;

// Makes the schema in a new file, or brings an older file's up to
// kSchemaVersion, in one transaction, and puts the file in WAL mode. Throws
// Error (Source::store) when the file was made by a newer program.
void migrate(Database& db);

// What the full-text indexes read of an item, as items_indexed puts it
// together: views into the item, and into this, which keeps the texts made
// of more than one of its fields. Valid while both are, until the next
// gather().
struct IndexedTexts {
  std::string_view title, body, summary, extra, names;
  std::string bodyKept, extraKept, namesKept;

  static constexpr std::size_t kCount = 5;

  void gather(const Item& item);
  std::array<std::string_view, kCount> all() const { return {title, body, summary, extra, names}; }
};

// Puts an item's words into the full-text indexes, or takes them out, as
// items_indexed reads them: an item is indexed once its row, lists and
// segments are written, and must be taken out before any of them changes
// (the database does it when the item is deleted). An index given other
// words to take out than it was given is damaged.
class ItemIndexing {
 public:
  explicit ItemIndexing(const Database& db);
  // The item whose text_key is `key`.
  void index(std::int64_t key);
  void unindex(std::int64_t key);
  // The same as index(key), for `item` as it was just written under `key`,
  // with its lists and segments: its words are made from the item in
  // memory, as items_indexed reads them, instead of read back from the file.
  void index(std::int64_t key, const Item& item);

 private:
  void write(std::int64_t key, bool remove);
  // Binds FTS5's command (NULL to insert, 'delete' when `remove`) and the
  // texts, and runs both inserts.
  void put(std::int64_t key, bool remove, std::string_view title, std::string_view body,
           std::string_view summary, std::string_view extra, std::string_view names);

  Statement read_, text_, names_;
  IndexedTexts texts_;
};

// The full-text index keys each item by its date in the high bits, so that
// "newest first" is the index's own order and a search stops after `limit`
// hits instead of sorting every match. The low kKeyShift bits tell apart
// items of the same second.
constexpr int kKeyShift = 20;
constexpr std::int64_t kKeyDateLimit = std::int64_t{1} << (62 - kKeyShift);
constexpr std::int64_t kKeyLowBits = (std::int64_t{1} << kKeyShift) - 1;

// The lowest key of an item of this date; dates beyond kKeyDateLimit either
// way share the key of that limit.
constexpr std::int64_t keyOf(std::int64_t date) {
  return std::clamp(date, -kKeyDateLimit, kKeyDateLimit) * (std::int64_t{1} << kKeyShift);
}

}  // namespace mivo::app
