// The library file's layout, written down once: its tables, the version
// that says which of them a file has, and how the full-text index keys its
// rows.
//
// Tables (schema version kSchemaVersion, kept in PRAGMA user_version):
//   items       one row per item; dates are UTC epoch seconds
//   item_lists  tags, highlights, tasks and speakers, in order
//   segments    a meeting's transcript: speaker, start, end, text
//   items_text  FTS5 over title, body (text or segments), summary, extra
//               (tags, highlights, tasks); its rowid is items.text_key, the
//               date in the high bits, so the index holds items newest last
//   settings    key/value text
// Version 2 added items.failure: why a transcription job failed. Version 3
// added items.source_size and items.source_mtime: the transcribed file as it
// was, so an unchanged file is not transcribed again. Version 4 made
// items_text anew with the tokenizer kWordTokenizer (words of every script,
// full case folding).
#pragma once

#include <algorithm>
#include <cstdint>

#include "app/store/sqlite.h"

namespace mivo::app {

constexpr int kSchemaVersion = 4;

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

// The columns of items that hold an Item, in the order it is read from them.
constexpr const char* kItemColumns =
    "number, kind, id, title, date, duration, app, text, summary, source, state, failure, "
    "source_size, source_mtime";
constexpr int kItemColumnCount = 14;

}  // namespace mivo::app
