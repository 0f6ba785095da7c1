// ItemStore's kept folders, and the files items were made from.
#include <sqlite3.h>

#include "app/store/item_statements.h"
#include "app/store/item_store.h"

namespace mivo::app {
namespace {

// The bounds of the paths under the folder `path`: every such path sorts
// from "path/" up to, not including, "path0" ('0' follows '/').
std::pair<std::string, std::string> pathsUnder(std::string_view path) {
  std::string from(path);
  if (!from.ends_with('/')) from += '/';
  std::string to = from;
  to.back() = '0';
  return {from, to};
}

}  // namespace

std::vector<FileRecord> ItemStore::filesUnder(std::string_view path) {
  const auto [from, to] = pathsUnder(path);
  Statement s(db_,
              "SELECT file, file_size, file_mtime FROM items "
              "WHERE file = ?1 OR (file >= ?2 AND file < ?3) ORDER BY file");
  s.bind(1, path).bind(2, from).bind(3, to);
  std::vector<FileRecord> files;
  while (s.step()) {
    FileRecord file{s.text(0), s.isNull(1) ? -1 : s.integer(1), std::nullopt};
    if (!s.isNull(2)) file.modified = s.integer(2);
    files.push_back(std::move(file));
  }
  return files;
}

std::vector<KeptFolder> ItemStore::keptFolders() {
  Statement s(db_, "SELECT path, kind, device, synced FROM kept_folders ORDER BY path");
  Statement count(db_, "SELECT count(*) FROM items WHERE file >= ?1 AND file < ?2");
  std::vector<KeptFolder> folders;
  while (s.step()) {
    KeptFolder folder;
    folder.path = s.text(0);
    if (!s.isNull(1)) folder.kind = kindNamed(s.text(1));
    if (!s.isNull(2)) folder.device = s.integer(2);
    if (!s.isNull(3)) folder.synced = s.integer(3);
    const auto [from, to] = pathsUnder(folder.path);
    ResetOnExit resetting(count);
    count.bind(1, from).bind(2, to).step();
    folder.items = count.integer(0);
    folders.push_back(std::move(folder));
  }
  return folders;
}

void ItemStore::keepFolder(const KeptFolder& folder) {
  Transaction transaction(db_);
  // Another kept folder that holds this one, or lies inside it.
  const auto [from, to] = pathsUnder(folder.path);
  Statement overlapping(db_,
                        "SELECT path FROM kept_folders WHERE path <> ?1 AND "
                        "((path >= ?2 AND path < ?3) OR "
                        "(?1 >= path || '/' AND ?1 < path || '0') OR path = '/')");
  overlapping.bind(1, folder.path).bind(2, from).bind(3, to);
  if (overlapping.step()) {
    const std::string other = overlapping.text(0);
    throw Error(folder.path + ": " +
                (other.size() > folder.path.size() ? "holds the kept folder " + other
                                                   : "lies inside the kept folder " + other) +
                "; a file is kept by one folder only");
  }
  Statement keep(db_,
                 "INSERT INTO kept_folders(path, kind, device) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT(path) DO UPDATE SET kind = excluded.kind, device = excluded.device");
  keep.bind(1, folder.path);
  if (folder.kind)
    keep.bind(2, kindName(*folder.kind));
  else
    keep.bindNull(2);
  keep.bind(3, folder.device).run();
  transaction.commit();
}

void ItemStore::markSynced(std::string_view path, std::int64_t when, std::int64_t device) {
  Statement s(db_, "UPDATE kept_folders SET synced = ?2, device = ?3 WHERE path = ?1");
  s.bind(1, path).bind(2, when).bind(3, device).run();
}

std::size_t ItemStore::forgetFolder(std::string_view path) {
  Transaction transaction(db_);
  Statement forget(db_, "DELETE FROM kept_folders WHERE path = ?1");
  forget.bind(1, path).run();
  if (sqlite3_changes(db_.handle()) == 0)
    throw Error(std::string(path) + ": not a kept folder (mivo-app folders lists them)");
  const auto [from, to] = pathsUnder(path);
  Statement remove(db_, "DELETE FROM items WHERE file >= ?1 AND file < ?2");
  remove.bind(1, from).bind(2, to).run();
  const auto removed = static_cast<std::size_t>(sqlite3_changes(db_.handle()));
  transaction.commit();
  return removed;
}

}  // namespace mivo::app
