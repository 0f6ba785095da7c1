// Keeping a folder's items in step with its files: the sync that `folders
// add`, `sync` and the watcher of a serving app run.
//
// A sync walks the folder (as an import's walk does, hidden files passed
// over) and compares each file's size and modification time with those its
// item was made from: an unchanged file is not read at all. A new or changed
// file is read and its item added or replaced (keeping its id); the item of
// a file gone, emptied, or no longer a regular file leaves the library. A
// file that cannot be read or holds what its form does not allow is named,
// and its item stays as it was, as do the items under a sub-folder that
// cannot be read: what cannot be seen is not taken for gone.
//
// A folder that is not there, or cannot be read, changes nothing: a disk
// not mounted removes no item. A folder found empty on another device than
// it was last synced on is the bare mount point of such a disk, and counts
// as not there too.
//
// A file belongs to the innermost kept folder that holds it: a sync passes
// over the kept folders inside its own, and leaves their items to them. It
// passes over, too, the paths its folder ignores (keptFolderRules()), and
// the items of files now ignored leave as those of files gone do.
//
// A skipped file is named by the first sync that skips it for its reason;
// the syncs after count it among those seen before. The library remembers
// the files named (ItemStore::rememberSkipped()) until they are no longer
// skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/import/ignore_rules.h"
#include "app/import/read_import.h"
#include "app/store/item_store.h"

namespace mivo::app {

// A sync writes what it has read in batches of this many items, or of
// items holding this many bytes of text, whichever comes first, each in a
// transaction of its own: what one sync holds in memory, and what a stop
// waits for, is then one batch, however large the folder.
constexpr std::size_t kSyncBatchItems = 1000;
constexpr std::size_t kSyncBatchBytes = 16 * 1024 * 1024;

struct SyncReport {
  bool missing = false;  // the folder is not there (or is a bare mount point); nothing changed
  bool stopped = false;  // `stopping` said so: the batches written before stay
  // The folder was forgotten (folders remove) during the sync, which then
  // wrote nothing more: its items left with it.
  bool forgotten = false;
  AddCounts counts;
  std::size_t removed = 0;
  std::vector<Skipped> skipped;   // skipped and not named before
  std::size_t skippedBefore = 0;  // skipped as an earlier sync named them
  // Files read in part (a date that is none), their items made; and the
  // folder's files of rules to ignore by, where they could not be followed
  // whole (named once, as skipped files are).
  std::vector<Misread> misread;
};

// The names of the files by which a kept folder ignores paths, in it.
inline constexpr const char* kIgnoreFile = ".mivoignore";
inline constexpr const char* kNotesAppSettings = ".obsidian/app.json";
// What of each is read: a few lines are all a folder needs.
constexpr std::size_t kIgnoreFileBytes = 64 * 1024;

// The paths `folder` ignores, in this order, the last rule that matches
// deciding: its notes app's excluded files (kNotesAppSettings, member
// "userIgnoreFilters": path prefixes; a regular expression there is not
// followed, and named), the patterns it was kept with, and the lines of
// kIgnoreFile at its top. What of these files cannot be followed is added
// to `faults`.
IgnoreRules keptFolderRules(const KeptFolder& folder, std::vector<Misread>& faults);

// Why the folder at `path` cannot be kept beside `kept`: it is one of them
// by another path (a bind mount, say), lies in one by another path, or
// holds one by another path; nullopt when none of these is so. Each is told
// by its device and inode, not its path; a folder not there is passed over.
std::optional<std::string> keptByAnotherPath(const std::string& path,
                                             const std::vector<KeptFolder>& kept);

// Why a file of a kept folder is not read, by its name, or nullopt when it
// is: Markdown, text of the folder's kind, captions. Files of the JSON
// import form carry ids of their own and are left to `mivo-app import`.
std::optional<std::string> keptFileSkip(const std::string& path, const std::optional<Kind>& kind);

// Whether `path` is `folder` or lies under it.
bool isWithin(const std::string& path, const std::string& folder);

// Whether the folder is there to sync (see above).
bool folderPresent(const KeptFolder& folder);

// Brings the items made from `folder`'s files in step with them: every file
// of the folder when `within` is empty, else only the files at or under
// each of `within` (paths in the folder, there or gone). `now` is written as
// the folder's last sync. `stopping`, when set, is asked between files; once
// it says yes, the sync ends, writing no more: the next sync reads what this
// one left. Throws Error when the library cannot be written.
SyncReport syncFolder(ItemStore& library, const KeptFolder& folder, std::int64_t now,
                      const std::vector<std::string>& within = {},
                      const std::function<bool()>& stopping = {});

// "added 1, replaced 0, 7 unchanged, removed 1, 0 skipped": what a sync did;
// "4 skipped (3 seen before)" when earlier syncs named some.
std::string describeSync(const SyncReport& report);

}  // namespace mivo::app
