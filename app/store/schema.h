// The library file's layout, written down once: its tables, the version
// that says which of them a file has, and how the full-text index keys its
// rows.
//
// Tables (schema version kSchemaVersion, kept in PRAGMA user_version):
//   items       one row per item; dates are UTC epoch seconds; its columns
//               are listed once, in item_row.cc
//   item_lists  tags, aliases, properties, highlights, tasks and speakers, in order
//   segments    a meeting's transcript: speaker, start, end, text
//   items_text  FTS5 over title, body (text or segments), summary, extra
//               (tags, aliases, properties, highlights, tasks); its rowid is
//               items.text_key, the
//               date in the high bits, so the index holds items newest last.
//               A trigger deletes an item's row here when the item goes.
//   items_names FTS5 over an item's title and aliases, one a line, keyed and
//               kept as items_text: a search tells the items its words name
//               without reading the positions of a common word in every
//               column of items_text.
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
#include <cstdint>

#include "app/store/sqlite.h"

namespace mivo::app {

constexpr int kSchemaVersion = 12;

// Makes the schema in a new file, or brings an older file's up to
// kSchemaVersion, in one transaction, and puts the file in WAL mode. Throws
// Error (Source::store) when the file was made by a newer program.
void migrate(Database& db);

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
