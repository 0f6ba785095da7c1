#include "app/import/folder_sync.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "app/error.h"

namespace mivo::app {
namespace {

// Whether the open folder `dir` holds nothing a walk would visit: a bare
// mount point may hold hidden entries (".Trash-1000", ".directory").
bool isEmpty(DIR* dir) {
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') return false;
  return true;
}

// The folder's device, or nullopt when it is not there to sync: gone, not a
// folder, replaced by a link (its path was kept with links resolved, and a
// walk does not follow one), or an empty folder on another device than the
// one it was kept on, as the bare mount point of an unmounted disk is.
std::optional<std::int64_t> presentDevice(const KeptFolder& folder) {
  struct stat info {};
  if (::lstat(folder.path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.path.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  const auto device = static_cast<std::int64_t>(info.st_dev);
  if (folder.device && *folder.device != device && isEmpty(dir.get())) return std::nullopt;
  return device;
}

// The paths to sync: those of `within` in the folder, none under another.
std::vector<std::string> syncRoots(const KeptFolder& folder,
                                   const std::vector<std::string>& within) {
  if (within.empty()) return {folder.path};
  std::vector<std::string> roots;
  for (const std::string& path : within)
    if (isWithin(path, folder.path)) roots.push_back(path);
  std::sort(roots.begin(), roots.end());
  std::vector<std::string> outer;
  for (const std::string& path : roots)
    if (outer.empty() || !isWithin(path, outer.back())) outer.push_back(path);
  return outer;
}

// A reason without the path an Error's message starts with.
std::string reasonOf(const std::string& message, const std::string& path) {
  return message.starts_with(path + ": ") ? message.substr(path.size() + 2) : message;
}

}  // namespace

bool isWithin(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.starts_with(folder) && (folder.ends_with('/') || path[folder.size()] == '/'));
}

bool folderPresent(const KeptFolder& folder) { return presentDevice(folder).has_value(); }

std::optional<std::string> keptFileSkip(const std::string& path, const std::optional<Kind>& kind) {
  const FileType* type = folderFileType(path, kind);
  if (type != nullptr && holdsOneItem(type->form)) return std::nullopt;
  if (type != nullptr)
    return "holds items of the JSON import form, which only mivo-app import reads";
  type = fileTypeOf(path);
  if (type != nullptr && neverReadReason(*type) != nullptr) return neverReadReason(*type);
  if (type != nullptr && needsKind(*type))
    return "is plain text, read only in a folder kept with --kind";
  static const std::string noType =
      "is not a " + fileTypeNames({FileForm::text, FileForm::captions}, "or") + " file by its name";
  return noType;
}

SyncReport syncFolder(ItemStore& library, const KeptFolder& folder, std::int64_t now,
                      const std::vector<std::string>& within,
                      const std::function<bool()>& stopping) {
  SyncReport report;
  const std::optional<std::int64_t> device = presentDevice(folder);
  if (!device) {
    report.missing = true;
    return report;
  }
  const std::vector<std::string> roots = syncRoots(folder, within);
  std::map<std::string, FileRecord> known;
  for (const std::string& root : roots)
    for (FileRecord& file : library.filesUnder(root)) known.emplace(file.path, std::move(file));

  const FolderWalk walk = walkPaths(
      folder.path, roots, [&](const std::string& path) { return keptFileSkip(path, folder.kind); });
  // A folder moved or unmounted during the walk looks empty: its files are
  // not gone, and nothing is written until it is back.
  if (presentDevice(folder) != device) {
    report.missing = true;
    return report;
  }
  // What the next write takes: the items read since the last one, and the
  // files whose items leave. The files not walked go in the first, before
  // any item is written: a renamed file whose item comes back unchanged
  // under its new name then gets the id it had.
  std::vector<Item> items;
  std::vector<std::string> gone;
  std::size_t pendingBytes = 0;
  {
    std::set<std::string_view> walked;
    for (const FoundFile& file : walk.files) walked.insert(file.path);
    for (const auto& entry : known) {
      // Not a structured binding: clang before 16 refuses to capture one in
      // a lambda, which C++20 allows.
      const std::string& path = entry.first;
      const bool unseen = std::any_of(walk.unread.begin(), walk.unread.end(),
                                      [&](const std::string& dir) { return isWithin(path, dir); });
      if (!unseen && !walked.contains(path)) gone.push_back(path);
    }
  }
  const auto write = [&] {
    if (items.empty() && gone.empty()) return;
    AddCounts counts;
    const std::optional<std::size_t> removed =
        library.syncFiles(folder.path, std::move(items), gone, &counts);
    if (!removed) {
      report.forgotten = true;
      return;
    }
    report.removed += *removed;
    report.counts.added += counts.added;
    report.counts.replaced += counts.replaced;
    report.counts.unchanged += counts.unchanged;
    items.clear();
    gone.clear();
    pendingBytes = 0;
  };
  TextImport options;
  options.kind = folder.kind;
  for (const FoundFile& file : walk.files) {
    const auto was = known.find(file.path);
    if (was != known.end() && was->second.size == file.size &&
        was->second.modified == file.modified) {
      ++report.counts.unchanged;
      continue;
    }
    if (stopping && stopping()) {
      report.stopped = true;
      return report;
    }
    try {
      // The walk found only files of a type.
      FileRead one = readFile(file.path, *folderFileType(file.path, folder.kind), options);
      if (!one.faults.empty()) report.misread.push_back({file.path, joinedFaults(one.faults)});
      if (!one.skipped.empty()) {
        report.skipped.push_back({file.path, one.skipped});
        // An emptied file's item leaves; that of a file at fault stays.
        if (one.empty && was != known.end()) gone.push_back(file.path);
      } else {
        for (Item& item : one.items) {
          pendingBytes += textBytes(item);
          items.push_back(std::move(item));
        }
      }
    } catch (const Error& error) {
      report.skipped.push_back({file.path, reasonOf(error.what(), file.path)});
    }
    if (items.size() >= kSyncBatchItems || pendingBytes >= kSyncBatchBytes) write();
    if (report.forgotten) return report;
  }
  write();
  if (report.forgotten) return report;
  report.skipped.insert(report.skipped.begin(), walk.skipped.begin(), walk.skipped.end());
  std::stable_sort(report.skipped.begin(), report.skipped.end(),
                   [](const Skipped& a, const Skipped& b) { return a.path < b.path; });
  // Moved or unmounted while its files were read: those it could not read
  // kept their items, and it is looked for again.
  if (presentDevice(folder) != device) {
    report.missing = true;
    return report;
  }
  library.markSynced(folder.path, now, *device);
  return report;
}

std::string describeSync(const SyncReport& report) {
  return "added " + std::to_string(report.counts.added) + ", replaced " +
         std::to_string(report.counts.replaced) + ", " + std::to_string(report.counts.unchanged) +
         " unchanged, removed " + std::to_string(report.removed) + ", " +
         std::to_string(report.skipped.size()) + " skipped" +
         (report.misread.empty() ? ""
                                 : ", " + std::to_string(report.misread.size()) + " read in part");
}

}  // namespace mivo::app
