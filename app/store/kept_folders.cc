// ItemStore's kept folders, and the files items were made from.
#include <sqlite3.h>

#include <algorithm>

#include "app/store/item_statements.h"
#include "app/store/item_store.h"
#include "library/json_value.h"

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

// Whether the path in `column` lies in a kept folder inside the one whose
// paths run from ?2 to ?3: SQL for a row whose file is then another
// folder's.
std::string inInnerFolder(std::string_view column) {
  const std::string path(column);
  return "EXISTS (SELECT 1 FROM kept_folders AS inner WHERE inner.path >= ?2 AND inner.path < ?3 "
         "AND " +
         path + " >= inner.path || '/' AND " + path + " < inner.path || '0')";
}

// The patterns as the library holds them: a JSON array, NULL for none.
std::optional<std::string> patternsText(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return std::nullopt;
  JSONValue::Array array;
  for (const std::string& pattern : patterns) array.push_back(JSONValue::string(pattern));
  std::string text;
  JSONValue::array(std::move(array)).encode(text, JSONValue::Slash::plain);
  return text;
}

std::vector<std::string> patternsOf(std::string_view text) {
  std::vector<std::string> patterns;
  const std::optional<JSONValue> value = JSONValue::parse(text);
  if (!value || !value->arrayValue()) return patterns;
  for (const JSONValue& pattern : *value->arrayValue())
    if (const auto string = pattern.stringValue()) patterns.emplace_back(*string);
  return patterns;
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
  Statement s(db_, "SELECT path, kind, device, synced, ignored FROM kept_folders ORDER BY path");
  const std::string counting =
      "SELECT count(*) FROM items WHERE file >= ?2 AND file < ?3 AND NOT " +
      inInnerFolder("items.file");
  Statement count(db_, counting.c_str());
  std::vector<KeptFolder> folders;
  while (s.step()) {
    KeptFolder folder;
    folder.path = s.text(0);
    if (!s.isNull(1)) folder.kind = kindNamed(s.text(1));
    if (!s.isNull(2)) folder.device = s.integer(2);
    if (!s.isNull(3)) folder.synced = s.integer(3);
    if (!s.isNull(4)) folder.ignore = patternsOf(s.text(4));
    const auto [from, to] = pathsUnder(folder.path);
    ResetOnExit resetting(count);
    count.bind(2, from).bind(3, to).step();
    folder.items = count.integer(0);
    folders.push_back(std::move(folder));
  }
  return folders;
}

std::vector<std::string> ItemStore::keptFoldersInside(std::string_view path) {
  const auto [from, to] = pathsUnder(path);
  Statement s(db_, "SELECT path FROM kept_folders WHERE path >= ?1 AND path < ?2 ORDER BY path");
  s.bind(1, from).bind(2, to);
  std::vector<std::string> paths;
  while (s.step()) paths.push_back(s.text(0));
  return paths;
}

void ItemStore::keepFolder(const KeptFolder& folder) {
  Transaction transaction(db_);
  // Kept anew, or with another kind: the items of its files were made as
  // another kind, or by a folder that held it, so the next sync reads each
  // file again.
  const std::optional<std::string> kind =
      folder.kind ? std::optional<std::string>(kindName(*folder.kind)) : std::nullopt;
  Statement was(db_, "SELECT kind FROM kept_folders WHERE path = ?1");
  const bool same = was.bind(1, folder.path).step() &&
                    (was.isNull(0) ? std::optional<std::string>() : was.text(0)) == kind;
  was.reset();
  if (!same) {
    const auto [from, to] = pathsUnder(folder.path);
    Statement forget(db_, "UPDATE items SET file_mtime = NULL WHERE file >= ?1 AND file < ?2");
    forget.bind(1, from).bind(2, to).run();
  }
  Statement keep(db_,
                 "INSERT INTO kept_folders(path, kind, device, ignored) VALUES (?1, ?2, ?3, ?4) "
                 "ON CONFLICT(path) DO UPDATE SET kind = excluded.kind, device = excluded.device, "
                 "ignored = excluded.ignored");
  keep.bind(1, folder.path);
  if (kind)
    keep.bind(2, *kind);
  else
    keep.bindNull(2);
  keep.bind(3, folder.device);
  if (const std::optional<std::string> patterns = patternsText(folder.ignore))
    keep.bind(4, *patterns);
  else
    keep.bindNull(4);
  keep.run();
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
  const std::string removing =
      "DELETE FROM items WHERE file >= ?2 AND file < ?3 AND NOT " + inInnerFolder("items.file");
  Statement remove(db_, removing.c_str());
  remove.bind(2, from).bind(3, to).run();
  const auto removed = static_cast<std::size_t>(sqlite3_changes(db_.handle()));
  const std::string unnaming = "DELETE FROM skipped_files WHERE path >= ?2 AND path < ?3 AND NOT " +
                               inInnerFolder("skipped_files.path");
  Statement named(db_, unnaming.c_str());
  named.bind(2, from).bind(3, to).run();
  transaction.commit();
  return removed;
}

std::map<std::string, std::string> ItemStore::skippedUnder(std::string_view path) {
  const auto [from, to] = pathsUnder(path);
  Statement s(db_,
              "SELECT path, reason FROM skipped_files "
              "WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
  s.bind(1, path).bind(2, from).bind(3, to);
  std::map<std::string, std::string> named;
  while (s.step()) named.emplace(s.text(0), s.text(1));
  return named;
}

void ItemStore::rememberSkipped(std::string_view folder, const std::vector<std::string>& roots,
                                const std::vector<std::string>& inside,
                                const std::map<std::string, std::string>& skipped) {
  const auto within = [](std::string_view path, std::string_view root) {
    return path == root ||
           (path.starts_with(root) && (root.ends_with('/') || path[root.size()] == '/'));
  };
  Transaction transaction(db_);
  Statement forget(db_, "DELETE FROM skipped_files WHERE path = ?1");
  for (const std::string& root : roots)
    for (const auto& entry : skippedUnder(root)) {
      const std::string& path = entry.first;
      const bool another = std::any_of(inside.begin(), inside.end(),
                                       [&](const std::string& in) { return within(path, in); });
      if (!another && !skipped.contains(path)) forget.bind(1, path).run();
    }
  const auto [from, to] = pathsUnder(folder);
  Statement count(db_, "SELECT count(*) FROM skipped_files WHERE path >= ?1 AND path < ?2");
  count.bind(1, from).bind(2, to).step();
  std::int64_t remembered = count.integer(0);
  count.reset();
  Statement remember(db_,
                     "INSERT INTO skipped_files(path, reason) VALUES (?1, ?2) "
                     "ON CONFLICT(path) DO UPDATE SET reason = excluded.reason");
  Statement known(db_, "SELECT 1 FROM skipped_files WHERE path = ?1");
  for (const auto& [path, reason] : skipped) {
    known.bind(1, path);
    const bool update = known.step();
    known.reset();
    if (!update && remembered >= kSkippedRemembered) continue;
    remember.bind(1, path).bind(2, reason).run();
    if (!update) ++remembered;
  }
  transaction.commit();
}

}  // namespace mivo::app
