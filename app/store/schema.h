// The library file's layout, written down once: its tables, the version
// that says which of them a file has, and how the full-text index keys its
// rows.
//
// Tables (schema version kSchemaVersion, kept in PRAGMA user_version):
//   items       one row per item; dates are UTC epoch seconds
//   item_lists  tags, aliases, highlights, tasks and speakers, in order
//   segments    a meeting's transcript: speaker, start, end, text
//   items_text  FTS5 over title, body (text or segments), summary, extra
//               (tags, aliases, highlights, tasks); its rowid is items.text_key, the
//               date in the high bits, so the index holds items newest last
//   settings    key/value text
//   kept_folders  the folders kept in step with the library: path, the kind
//               of their text files (NULL: by file name), the device they
//               were on and when they were last synced
// Version 2 added items.failure: why a transcription job failed. Version 3
// added items.source_size and items.source_mtime: the transcribed file as it
// was, so an unchanged file is not transcribed again. Version 4 added
// items.made_with: the commands that made a job's transcript, so that other
// commands make it again. Version 5 added the list 'alias' to item_lists:
// the names a note also goes by. Version 6 added items.file, file_size and
// file_mtime: the file an item was made from, as it was read, one item per
// file; and kept_folders. Version 7
// added items.source_device and items.source_inode: which file that was, so
// that another path to it finds its transcript. Version 8 made items_text
// anew with the tokenizer kWordTokenizer (words of every script, full case
// folding).
#pragma once

#include <algorithm>
#include <cstdint>

#include "app/store/sqlite.h"

namespace mivo::app {

constexpr int kSchemaVersion = 8;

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
    "source_size, source_mtime, made_with, file, file_size, file_mtime, source_device, "
    "source_inode";
constexpr int kItemColumnCount = 20;

}  // namespace mivo::app
