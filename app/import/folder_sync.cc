#include "app/import/folder_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "app/error.h"
#include "library/file_descriptor.h"
#include "library/json_value.h"
#include "library/utf8.h"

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

// The text of the small file at `path`: nullopt when it is not there, or
// not a regular file (a link is not followed); `fault` says why when it
// could not be read, or holds more than `limit` bytes.
std::optional<std::string> smallFile(const std::string& path, std::size_t limit,
                                     std::string& fault) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd) {
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
      fault = std::string("cannot be read: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(info.st_size);
  std::optional<std::string> text;
  try {
    if (size <= limit) text = contentOf(fd.get(), size, limit, path);
  } catch (const Error& error) {
    fault = reasonOf(error.what(), path);
    return std::nullopt;
  }
  if (!text) fault = "holds more than " + std::to_string(limit / 1024) + " KiB";
  return text;
}

// The prefixes of a notes app's excluded files, from its settings' text;
// what cannot be followed goes to `faults`.
void addNotesAppRules(IgnoreRules& rules, const std::string& text,
                      std::vector<std::string>& faults) {
  const std::optional<JSONValue> settings = JSONValue::parse(text);
  if (!settings || !settings->objectValue()) {
    faults.push_back("is not a JSON object, so its excluded files are not followed");
    return;
  }
  const JSONValue* filters = settings->member("userIgnoreFilters");
  if (filters == nullptr) return;
  if (!filters->arrayValue()) {
    faults.push_back("its userIgnoreFilters is not an array, so it is not followed");
    return;
  }
  std::string expressions;
  for (const JSONValue& filter : *filters->arrayValue()) {
    const std::optional<std::string_view> entry = filter.stringValue();
    if (!entry) continue;
    // "/.../" is a regular expression: one could take any time to match,
    // and a folder's sync must not.
    if (entry->size() >= 2 && entry->starts_with('/') && entry->ends_with('/')) {
      expressions += (expressions.empty() ? "" : ", ") + visibleText(*entry);
      continue;
    }
    const IgnoreRule rule = ignorePrefix(*entry);
    if (!rule.prefix.empty()) rules.rules.push_back(rule);
  }
  if (!expressions.empty())
    faults.push_back("its excluded files " + expressions +
                     " are regular expressions, which mivo-app does not follow");
}

// `path` relative to `folder`, which holds it.
std::string_view relativeTo(const std::string& folder, const std::string& path) {
  if (path.size() <= folder.size()) return {};
  return std::string_view(path).substr(folder.ends_with('/') ? folder.size() : folder.size() + 1);
}

// The device and inode of the folder at `path`, following links.
std::optional<std::pair<dev_t, ino_t>> identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

// `path` and each folder above it, up to "/", with its device and inode.
std::vector<std::pair<std::string, std::pair<dev_t, ino_t>>> folderAndAbove(std::string path) {
  std::vector<std::pair<std::string, std::pair<dev_t, ino_t>>> chain;
  while (true) {
    if (const auto id = identity(path)) chain.emplace_back(path, *id);
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path == "/") break;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return chain;
}

// Leaves in `report` the skipped files, and the faults of the folder's
// rules, that no earlier sync named for the same reason, counts the others,
// and has the library remember what this sync skipped under `roots`.
void nameOnce(ItemStore& library, const KeptFolder& folder, const std::vector<std::string>& roots,
              const std::vector<std::string>& inside, const std::vector<Misread>& ruleFaults,
              SyncReport& report) {
  std::map<std::string, std::string> named, now;
  for (const std::string& root : roots) named.merge(library.skippedUnder(root));
  const auto seen = [&](const std::string& path, const std::string& reason) {
    now.emplace(path, reason);
    const auto was = named.find(path);
    return was != named.end() && was->second == reason;
  };
  std::erase_if(report.skipped, [&](const Skipped& file) {
    const bool before = seen(file.path, file.reason);
    if (before) ++report.skippedBefore;
    return before;
  });
  // The rules' files are named by a sync that holds them, a whole one.
  for (const Misread& fault : ruleFaults) {
    const bool inRoots = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
      return isWithin(fault.path, root);
    });
    if (inRoots && !seen(fault.path, fault.faults))
      report.misread.insert(report.misread.begin(), fault);
  }
  // Written only when it changed: a sync of unchanged files writes nothing
  // more for it.
  const bool forgets = std::any_of(named.begin(), named.end(), [&](const auto& entry) {
    return !now.contains(entry.first) &&
           std::none_of(inside.begin(), inside.end(),
                        [&](const std::string& in) { return isWithin(entry.first, in); });
  });
  const bool adds = std::any_of(now.begin(), now.end(), [&](const auto& entry) {
    const auto was = named.find(entry.first);
    return was == named.end() || was->second != entry.second;
  });
  if (forgets || adds) library.rememberSkipped(folder.path, roots, inside, now);
}

// What a sync reads for one write: the items of the files read, the
// files whose items leave, and what it passed over.
struct ReadBatch {
  std::vector<Item> items;
  std::vector<std::string> gone;  // files emptied
  std::vector<Skipped> skipped;
  std::vector<Misread> misread;
  std::vector<CutItem> cut;   // the words and stored text of each item, when read ahead
  std::size_t unchanged = 0;  // files not read, being as their items were made
  bool stopped = false;       // a stop came before the batch was full: it is not written
  bool last = false;          // no file is left to read
};

// Reads the new and changed files of a walk, a batch at a time. A sync of
// more files than a batch reads the next batch on a thread of its own, and
// cuts the words of its items there, while the one before is written:
// reading, parsing and cutting notes took about half of the instructions
// of a first sync, and need no library.
class SyncReader {
 public:
  // `files`, `known` and `stopping` must outlive this; `stopping` is asked
  // between files, and before a batch read ahead is handed over.
  SyncReader(const std::vector<FoundFile>& files, const std::map<std::string, FileRecord>& known,
             const KeptFolder& folder, const std::function<bool()>& stopping)
      : files_(files), known_(known), stopping_(stopping) {
    options_.kind = folder.kind;
    kind_ = folder.kind;
    const auto read = std::count_if(files.begin(), files.end(),
                                    [&](const FoundFile& file) { return !unchanged(file); });
    if (static_cast<std::size_t>(read) <= kSyncBatchItems) return;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the files are read between the writes, as
      // those of a small sync are.
    }
  }
  // Ends the reading thread, between two files, and waits for it.
  ~SyncReader() {
    {
      const std::lock_guard lock(mutex_);
      ending_ = true;
      taken_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }
  SyncReader(const SyncReader&) = delete;
  SyncReader& operator=(const SyncReader&) = delete;

  // The next batch, in the order of the files. Throws what reading threw
  // (Error when the library's memory ran out, say), as reading in the
  // caller's thread would.
  ReadBatch next() {
    if (!thread_.joinable()) return read();
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return waiting_.has_value() || failure_; });
    if (!waiting_) std::rethrow_exception(failure_);
    ReadBatch batch = std::move(*waiting_);
    waiting_.reset();
    taken_.notify_one();
    lock.unlock();
    // A batch read ahead while a stop came is not written, as it would not
    // have been read.
    if (!batch.stopped && stopAsked()) batch.stopped = true;
    return batch;
  }

 private:
  bool unchanged(const FoundFile& file) const {
    const auto was = known_.find(file.path);
    return was != known_.end() && was->second.size == file.size &&
           was->second.modified == file.modified;
  }

  // Whether `stopping` says so; asked by one thread at a time.
  bool stopAsked() {
    const std::lock_guard lock(stopMutex_);
    return stopping_ && stopping_();
  }

  ReadBatch read() {
    ReadBatch batch;
    std::size_t bytes = 0;
    for (; next_ < files_.size(); ++next_) {
      const FoundFile& file = files_[next_];
      if (unchanged(file)) {
        ++batch.unchanged;
        continue;
      }
      if (ending_ || stopAsked()) {
        batch.stopped = true;
        return batch;
      }
      try {
        // The walk found only files of a type.
        FileRead one = readFile(file.path, *folderFileType(file.path, kind_), options_);
        if (!one.faults.empty()) batch.misread.push_back({file.path, joinedFaults(one.faults)});
        if (!one.skipped.empty()) {
          batch.skipped.push_back({file.path, one.skipped});
          // An emptied file's item leaves; that of a file at fault stays.
          if (one.empty && known_.contains(file.path)) batch.gone.push_back(file.path);
        } else {
          for (Item& item : one.items) {
            bytes += textBytes(item);
            batch.items.push_back(std::move(item));
          }
        }
      } catch (const Error& error) {
        batch.skipped.push_back({file.path, reasonOf(error.what(), file.path)});
      }
      if (batch.items.size() >= kSyncBatchItems || bytes >= kSyncBatchBytes) {
        ++next_;
        return batch;
      }
    }
    batch.last = true;
    return batch;
  }

  // The reading thread: one batch ahead of the one written, no more, so
  // that a sync holds two batches at most.
  void run() {
    try {
      ItemCutter cutter;
      while (true) {
        {
          std::unique_lock lock(mutex_);
          taken_.wait(lock, [this] { return ending_ || !waiting_; });
          if (ending_) return;
        }
        ReadBatch batch = read();
        const bool done = batch.last || batch.stopped;
        if (!batch.stopped) {
          batch.cut.resize(batch.items.size());
          for (std::size_t i = 0; i < batch.items.size(); ++i) {
            if (ending_) return;
            cutter.cut(batch.items[i], batch.cut[i], true);
          }
        }
        {
          const std::lock_guard lock(mutex_);
          waiting_ = std::move(batch);
        }
        ready_.notify_one();
        if (done) return;
      }
    } catch (...) {
      {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
      }
      ready_.notify_one();
    }
  }

  const std::vector<FoundFile>& files_;
  const std::map<std::string, FileRecord>& known_;
  const std::function<bool()>& stopping_;
  TextImport options_;
  std::optional<Kind> kind_;
  std::size_t next_ = 0;  // the first file not read yet
  std::mutex stopMutex_, mutex_;
  std::condition_variable ready_, taken_;
  // Guarded by mutex_: the batch read and not yet taken, what the thread
  // failed with, and whether the sync ended before the reading.
  std::optional<ReadBatch> waiting_;
  std::exception_ptr failure_;
  // The sync ended before the reading; set under mutex_, read between files.
  std::atomic<bool> ending_ = false;
  std::thread thread_;
};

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

IgnoreRules keptFolderRules(const KeptFolder& folder, std::vector<Misread>& faults) {
  IgnoreRules rules;
  const std::string top = folder.path.ends_with('/') ? folder.path : folder.path + "/";
  std::string fault;
  std::vector<std::string> settingsFaults;
  const std::string settingsPath = top + kNotesAppSettings;
  // The settings of a large vault's plugins are a few KiB.
  if (const std::optional<std::string> settings =
          smallFile(settingsPath, 16 * kIgnoreFileBytes, fault))
    addNotesAppRules(rules, *settings, settingsFaults);
  if (!fault.empty()) settingsFaults.push_back(fault + ", so its excluded files are not followed");
  if (!settingsFaults.empty()) faults.push_back({settingsPath, joinedFaults(settingsFaults)});
  for (const std::string& pattern : folder.ignore)
    if (std::optional<IgnoreRule> rule = ignorePattern(pattern)) rules.rules.push_back(*rule);
  fault.clear();
  const std::string ignorePath = top + kIgnoreFile;
  if (const std::optional<std::string> lines = smallFile(ignorePath, kIgnoreFileBytes, fault))
    addIgnoreLines(rules, *lines);
  if (!fault.empty()) faults.push_back({ignorePath, fault + ", so it is not followed"});
  return rules;
}

std::optional<std::string> keptByAnotherPath(const std::string& path,
                                             const std::vector<KeptFolder>& kept) {
  const auto mine = folderAndAbove(path);
  if (mine.empty() || mine.front().first != path) return std::nullopt;
  const auto& self = mine.front().second;
  for (const KeptFolder& folder : kept) {
    if (folder.path == path) continue;
    const auto theirs = folderAndAbove(folder.path);
    if (theirs.empty() || theirs.front().first != folder.path) continue;
    const std::string other = visibleText(folder.path);
    if (theirs.front().second == self)
      return "is the kept folder " + other + " by another path (a bind mount, say)";
    for (const auto& [above, id] : theirs)
      if (id == self && above != path)
        return "holds the kept folder " + other + " by another path (" + visibleText(above) +
               " is this folder)";
    for (const auto& [above, id] : mine)
      if (id == theirs.front().second && above != folder.path)
        return "lies inside the kept folder " + other + " by another path (" + visibleText(above) +
               " is that folder)";
  }
  return std::nullopt;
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
  // The kept folders inside this one hold their own files.
  const std::vector<std::string> inside = library.keptFoldersInside(folder.path);
  const auto inAnother = [&](const std::string& path) {
    return std::any_of(inside.begin(), inside.end(),
                       [&](const std::string& in) { return isWithin(path, in); });
  };
  std::vector<std::string> roots = syncRoots(folder, within);
  std::erase_if(roots, inAnother);
  std::vector<Misread> ruleFaults;
  const IgnoreRules rules = keptFolderRules(folder, ruleFaults);
  std::map<std::string, FileRecord> known;
  for (const std::string& root : roots)
    for (FileRecord& file : library.filesUnder(root))
      if (!inAnother(file.path)) known.emplace(file.path, std::move(file));

  // A path given that is ignored, or lies in a folder that is, is walked
  // for nothing: its files' items leave.
  std::vector<std::string> toWalk;
  for (const std::string& root : roots) {
    struct stat info {};
    const bool isFolder = ::lstat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (root == folder.path || !ignoresWithin(rules, relativeTo(folder.path, root), isFolder))
      toWalk.push_back(root);
  }
  const FolderWalk walk = walkPaths(
      folder.path, toWalk, [&](const std::string& path) { return keptFileSkip(path, folder.kind); },
      [&](const std::string& path, bool isFolder) {
        if (path == folder.path) return false;
        if (isFolder && std::binary_search(inside.begin(), inside.end(), path)) return true;
        return ignores(rules, relativeTo(folder.path, path), isFolder);
      });
  // A folder moved or unmounted during the walk looks empty: its files are
  // not gone, and nothing is written until it is back.
  if (presentDevice(folder) != device) {
    report.missing = true;
    return report;
  }
  // The files not walked leave in the first write, before any item is
  // written: a renamed file whose item comes back unchanged under its new
  // name then gets the id it had.
  std::vector<std::string> notWalked;
  {
    std::set<std::string_view> walked;
    for (const FoundFile& file : walk.files) walked.insert(file.path);
    for (const auto& entry : known) {
      // Not a structured binding: clang before 16 refuses to capture one in
      // a lambda, which C++20 allows.
      const std::string& path = entry.first;
      const bool unseen = std::any_of(walk.unread.begin(), walk.unread.end(),
                                      [&](const std::string& dir) { return isWithin(path, dir); });
      if (!unseen && !walked.contains(path)) notWalked.push_back(path);
    }
  }
  SyncReader reader(walk.files, known, folder, stopping);
  for (bool first = true;; first = false) {
    ReadBatch batch = reader.next();
    report.counts.unchanged += batch.unchanged;
    std::move(batch.skipped.begin(), batch.skipped.end(), std::back_inserter(report.skipped));
    std::move(batch.misread.begin(), batch.misread.end(), std::back_inserter(report.misread));
    if (batch.stopped) {
      report.stopped = true;
      return report;
    }
    std::vector<std::string> gone = first ? std::move(notWalked) : std::vector<std::string>();
    gone.insert(gone.end(), batch.gone.begin(), batch.gone.end());
    if (!batch.items.empty() || !gone.empty()) {
      AddCounts counts;
      const std::optional<std::size_t> removed =
          library.syncFiles(folder.path, std::move(batch.items), gone, &counts, batch.cut);
      if (!removed) {
        report.forgotten = true;
        return report;
      }
      report.removed += *removed;
      report.counts.added += counts.added;
      report.counts.replaced += counts.replaced;
      report.counts.unchanged += counts.unchanged;
    }
    if (batch.last) break;
  }
  report.skipped.insert(report.skipped.begin(), walk.skipped.begin(), walk.skipped.end());
  std::stable_sort(report.skipped.begin(), report.skipped.end(),
                   [](const Skipped& a, const Skipped& b) { return a.path < b.path; });
  // Moved or unmounted while its files were read: those it could not read
  // kept their items, and it is looked for again.
  if (presentDevice(folder) != device) {
    report.missing = true;
    return report;
  }
  nameOnce(library, folder, roots, inside, ruleFaults, report);
  library.markSynced(folder.path, now, *device);
  return report;
}

std::string describeSync(const SyncReport& report) {
  return "added " + std::to_string(report.counts.added) + ", replaced " +
         std::to_string(report.counts.replaced) + ", " + std::to_string(report.counts.unchanged) +
         " unchanged, removed " + std::to_string(report.removed) + ", " +
         std::to_string(report.skipped.size() + report.skippedBefore) + " skipped" +
         (report.skippedBefore == 0
              ? ""
              : " (" + std::to_string(report.skippedBefore) + " seen before)") +
         (report.misread.empty() ? ""
                                 : ", " + std::to_string(report.misread.size()) + " read in part");
}

}  // namespace mivo::app
