#include "app/serving/folder_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "app/error.h"
#include "app/import/folder_sync.h"
#include "app/serving/platform_watch.h"
#include "app/store/item_store.h"
#include "app/store/log.h"
#include "library/file_descriptor.h"

namespace mivo::app {
namespace {

using Clock = std::chrono::steady_clock;

// How long events are collected, after the first, before their paths are
// synced: long enough for an editor's write-and-rename or a burst of saves,
// short enough that a save shows in search well within two seconds.
constexpr auto kDebounce = std::chrono::milliseconds(200);
// How often the kept folders are read afresh and missing ones looked for.
constexpr auto kCheckEvery = std::chrono::seconds(2);
// How long a sync waits for another connection's write lock before it gives
// up until the next check: a stop waits for it too.
constexpr int kBusyMilliseconds = 1000;
// After a fault, so that one that stays does not spin.
constexpr auto kFaultPause = std::chrono::seconds(10);
// Touched paths beyond which a folder is synced whole.
constexpr std::size_t kTouchedLimit = 1000;

constexpr std::uint32_t kFolderChanges = Platform::Change::added | Platform::Change::removed |
                                         Platform::Change::written | Platform::Change::folderGone;

int millisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

// The kept folder the watcher's thread works in, if any: what a stop that
// cannot wait for the thread names as holding it.
class Whereabouts {
 public:
  void set(std::string folder) {
    const std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
  }
  std::string folder() const {
    const std::lock_guard lock(mutex_);
    return folder_;
  }

 private:
  mutable std::mutex mutex_;
  std::string folder_;
};

// Names `folder` in the whereabouts for as long as it lives.
class WorkingIn {
 public:
  WorkingIn(Whereabouts& whereabouts, const std::string& folder) : whereabouts_(whereabouts) {
    whereabouts_.set(folder);
  }
  ~WorkingIn() { whereabouts_.set(""); }
  WorkingIn(const WorkingIn&) = delete;
  WorkingIn& operator=(const WorkingIn&) = delete;

 private:
  Whereabouts& whereabouts_;
};

// The watches of every kept folder, what their events touched, and the
// syncs that follow. Lives on the watcher's thread only.
class Watching {
 public:
  Watching(ItemStore& library, Log log, Whereabouts& whereabouts, std::function<bool()> stopping)
      : library_(library), log_(log), whereabouts_(whereabouts), stopping_(std::move(stopping)) {
    inotify_.reset(Platform::openWatcher());
    if (!inotify_) throw Error(std::string("cannot watch folders: ") + std::strerror(errno));
  }

  int fd() const { return inotify_.get(); }
  bool pending() const {
    return std::any_of(folders_.begin(), folders_.end(), [](const auto& entry) {
      return entry.second.whole || !entry.second.touched.empty();
    });
  }

  // Reads the kept folders afresh: follows those kept since, gives up those
  // no longer kept, and watches those back after they were missing, each
  // then to be synced whole.
  void refresh() {
    std::map<std::string, KeptFolder> kept;
    for (KeptFolder& folder : library_.keptFolders()) kept.emplace(folder.path, std::move(folder));
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (kept.contains(it->first)) {
        ++it;
        continue;
      }
      const std::string path = it->first;
      dropFolderWatches(path);
      it = folders_.erase(it);
      // A kept folder inside another, given up: its files are the outer one's.
      touch(path, true);
    }
    for (auto& [path, folder] : kept) {
      Folder& followed = folders_[path];
      if (followed.kept.path.empty() || followed.kept.kind != folder.kind) followed.whole = true;
      followed.kept = std::move(folder);
      if (followed.watched) continue;
      const WorkingIn working(whereabouts_, path);
      // Gone between the look and the watch is missing too.
      if (!folderPresent(followed.kept) || !watchTree(path)) {
        if (!followed.saidMissing)
          log_.warning(path + " is missing; its items stay until it is back");
        followed.saidMissing = true;
        continue;
      }
      if (followed.saidMissing) log_.info(path + " is back");
      followed.saidMissing = false;
      followed.watched = true;
      followed.whole = true;
    }
  }

  // Reads the events waiting, noting the paths they touched.
  void readEvents() {
    Platform::readWatchEvents(inotify_.get(),
                              [this](const Platform::WatchEvent& event) { handle(event); });
  }

  // Syncs what the events touched, each folder once. A folder whose sync
  // failed keeps what it touched, for the next try.
  void syncTouched() {
    for (auto& entry : folders_) {
      // Named, not bound: a lambda below uses them, which clang 14 refuses
      // for structured bindings.
      const std::string& path = entry.first;
      auto& folder = entry.second;
      if (!folder.whole && folder.touched.empty()) continue;
      if (!folder.watched) {
        folder.touched.clear();
        folder.whole = false;
        continue;
      }
      std::vector<std::string> within;
      if (!folder.whole) within.assign(folder.touched.begin(), folder.touched.end());
      const SyncReport report = [&] {
        const WorkingIn working(whereabouts_, path);
        return syncFolder(library_, folder.kept, std::time(nullptr), within, stopping_);
      }();
      if (report.stopped) return;
      folder.touched.clear();
      folder.whole = false;
      // Said at the next check; a folder forgotten leaves at the next read
      // of the kept folders.
      if (report.missing || report.forgotten) continue;
      if (report.counts.added + report.counts.replaced + report.removed == 0 &&
          report.skipped.empty() && report.misread.empty())
        continue;
      log_.info("synced " + path + ": " + describeSync(report));
      // A line of the log each.
      const std::string notes = skippedLines(report.skipped) + misreadLines(report.misread);
      for (std::size_t start = 0, end; start < notes.size(); start = end + 1) {
        end = std::min(notes.find('\n', start), notes.size());
        log_.warning(std::string_view(notes).substr(start, end - start));
      }
    }
  }

 private:
  struct Folder {
    KeptFolder kept;
    bool watched = false;      // its folders are watched
    bool whole = false;        // to be synced whole
    bool saidMissing = false;  // the log says it is missing
    std::set<std::string> touched;
  };

  void handle(const Platform::WatchEvent& event) {
    using namespace Platform::Change;
    if (event.changes & lost) {
      for (auto& [path, folder] : folders_) folder.whole = true;
      return;
    }
    const auto dir = dirs_.find(event.watch);
    if (dir == dirs_.end()) return;
    const std::string folderPath = dir->second;
    if (event.changes & ended) {
      dirs_.erase(dir);
      if (const auto kept = folders_.find(folderPath); kept != folders_.end()) lose(kept->second);
      return;
    }
    if (event.changes & folderGone) {
      // A kept folder itself gone or moved: missing until it is back. A
      // folder inside one is followed through its parent's events.
      if (const auto kept = folders_.find(folderPath); kept != folders_.end()) lose(kept->second);
      return;
    }
    // The patterns a kept folder ignores changed: all it holds is judged anew.
    if (event.name == kIgnoreFile)
      if (const auto kept = folders_.find(folderPath); kept != folders_.end())
        kept->second.whole = true;
    if (event.name.empty() || event.name[0] == '.') return;
    const std::string path = folderPath + "/" + std::string(event.name);
    if (event.isFolder) {
      const WorkingIn working(whereabouts_, path);
      if (event.changes & removed) dropWatches(path);
      if (event.changes & added) watchTree(path);
    }
    touch(path, event.isFolder);
  }

  // Notes a path to sync. A file whose name a sync passes over (an editor's
  // backup or test file, say) never had an item: its events are let go.
  void touch(const std::string& path, bool isFolder) {
    for (auto& [root, folder] : folders_) {
      if (!isWithin(path, root) || folder.whole) continue;
      if (!isFolder && keptFileSkip(path, folder.kept.kind)) continue;
      folder.touched.insert(path);
      // So many paths cost more one by one than the whole folder.
      if (folder.touched.size() > kTouchedLimit) {
        folder.touched.clear();
        folder.whole = true;
      }
    }
  }

  // A kept folder no longer there: its watches go, its items stay.
  void lose(Folder& folder) {
    if (!folder.watched) return;
    dropFolderWatches(folder.kept.path);
    folder.watched = false;
  }

  // Watches `path` and every folder under it that a sync walks; false when
  // `path` is no folder any more.
  bool watchTree(const std::string& path) {
    const int wd = Platform::watchFolder(inotify_.get(), path, kFolderChanges, false);
    if (wd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      if (errno == ENOSPC && !saidNoSpace_) {
        log_.warning("cannot watch more folders (the limit is fs.inotify.max_user_watches); " +
                     path + " is synced only at start and by mivo-app sync");
        saidNoSpace_ = true;
      }
      return true;
    }
    dirs_[wd] = path;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return true;
    std::vector<std::string> children;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string child = path + "/" + entry->d_name;
      struct stat info {};
      if (::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) children.push_back(child);
    }
    ::closedir(dir);
    for (const std::string& child : children) watchTree(child);
    return true;
  }

  // Drops the watches of the folders at or under `path`.
  void dropWatches(const std::string& path) {
    dropWatchesIf([&](const std::string& dir) { return isWithin(dir, path); });
  }

  // Drops the watches of the kept folder at `path`, but for those of the
  // folders that another kept folder, inside or around it, still watches.
  void dropFolderWatches(const std::string& path) {
    dropWatchesIf([&](const std::string& dir) {
      return isWithin(dir, path) &&
             std::none_of(folders_.begin(), folders_.end(), [&](const auto& entry) {
               return entry.first != path && entry.second.watched && isWithin(dir, entry.first);
             });
    });
  }

  void dropWatchesIf(const std::function<bool(const std::string&)>& drop) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (!drop(it->second)) {
        ++it;
        continue;
      }
      Platform::unwatch(inotify_.get(), it->first);
      it = dirs_.erase(it);
    }
  }

  ItemStore& library_;
  Log log_;
  Whereabouts& whereabouts_;
  std::function<bool()> stopping_;
  FileDescriptor inotify_;
  std::map<std::string, Folder> folders_;  // by path
  std::map<int, std::string> dirs_;        // each watch's folder
  bool saidNoSpace_ = false;
};

}  // namespace

struct FolderWatcher::Shared {
  Shared(const std::string& path, int logFd) : library(path), log{logFd} {}

  ItemStore library;
  Log log;
  // The thread's own copy of the stop descriptor, and stop()'s wake-up.
  FileDescriptor stop, wake;
  Whereabouts whereabouts;
  std::mutex mutex;
  std::condition_variable endedSignal;
  bool ended = false;  // the thread's work is over
};

FolderWatcher::FolderWatcher(const std::string& library, int logFd)
    : shared_(std::make_shared<Shared>(library, logFd)) {
  shared_->library.setBusyTimeout(kBusyMilliseconds);
}

FolderWatcher::~FolderWatcher() { stop(); }

void FolderWatcher::start(int stop) {
  shared_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  shared_->stop.reset(::fcntl(stop, F_DUPFD_CLOEXEC, 0));
  if (!shared_->wake || !shared_->stop)
    throw Error(std::string("cannot start the folder watcher: ") + std::strerror(errno));
  // A wait for another writer's lock ends with the stop, so that only a
  // file system keeps the thread past kStopGrace.
  shared_->library.stopWaitsOn(shared_->stop.get());
  shared_->library.stopWaitsOn(shared_->wake.get());
  try {
    // The thread holds what it uses, so that a thread left behind by stop()
    // finds all of it still there whenever it wakes.
    thread_ = std::thread([shared = shared_] {
      // run() logs each fault and goes on; what escapes it (a fault while
      // logging one, say) ends the watching: the kept folders are then synced
      // only at the next start and by mivo-app sync, serving goes on, and
      // stop() finds the thread ended as usual.
      runGuarded(shared->log, "the folder watcher", [&] { run(*shared); });
      const std::lock_guard lock(shared->mutex);
      shared->ended = true;
      shared->endedSignal.notify_all();
    });
  } catch (const std::system_error& error) {
    throw Error(std::string("cannot start the folder watcher: ") + error.what());
  }
}

bool FolderWatcher::stop() {
  if (!thread_.joinable()) return true;
  const std::uint64_t one = 1;
  while (::write(shared_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  std::unique_lock lock(shared_->mutex);
  const bool ended =
      shared_->endedSignal.wait_for(lock, kStopGrace, [this] { return shared_->ended; });
  lock.unlock();
  if (ended) {
    thread_.join();
    return true;
  }
  thread_.detach();
  const std::string folder = shared_->whereabouts.folder();
  const std::string seconds =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStopGrace).count());
  shared_->log.warning(
      folder.empty()
          ? "the folder watcher did not end within " + seconds +
                " s of the stop; the app stops without it"
          : "the folder watcher did not end within " + seconds + " s of the stop: it waits on " +
                folder +
                ", whose file system does not answer (a network share whose server is gone, "
                "say); the app stops without it");
  return false;
}

void FolderWatcher::run(Shared& shared) {
  const int stop = shared.stop.get(), wake = shared.wake.get();
  // Whether to end now: the stop, or stop(), has been asked for.
  auto stopping = [stop, wake](int timeout) {
    pollfd fds[2] = {{stop, POLLIN, 0}, {wake, POLLIN, 0}};
    return ::poll(fds, 2, timeout) > 0;
  };
  std::optional<Watching> watching;
  // When the paths touched are synced next; never while none are.
  constexpr Clock::time_point kNever = Clock::time_point::max();
  Clock::time_point syncAt = kNever, checkAt = Clock::now();
  while (true) {
    try {
      if (!watching) {
        watching.emplace(shared.library, shared.log, shared.whereabouts,
                         [&] { return stopping(0); });
        checkAt = Clock::now();
      }
      if (Clock::now() >= checkAt) {
        watching->refresh();
        checkAt = Clock::now() + kCheckEvery;
        if (watching->pending()) syncAt = Clock::now();
      }
      if (Clock::now() >= syncAt) {
        watching->syncTouched();
        // What a sync left (the library was busy) is tried at the next check.
        syncAt = watching->pending() ? checkAt : kNever;
      }
      pollfd fds[3] = {{stop, POLLIN, 0}, {wake, POLLIN, 0}, {watching->fd(), POLLIN, 0}};
      if (::poll(fds, 3, millisecondsUntil(std::min(syncAt, checkAt))) < 0 && errno != EINTR)
        throw Error(std::string("cannot wait for folder events: ") + std::strerror(errno));
      if (fds[0].revents != 0 || fds[1].revents != 0) return;
      if (fds[2].revents != 0) {
        watching->readEvents();
        if (syncAt == kNever && watching->pending()) syncAt = Clock::now() + kDebounce;
      }
    } catch (...) {
      // A wait for the library's lock that the stop ended, say: what was
      // cut short is synced at the next start.
      if (stopping(0)) return;
      shared.log.error("folder watcher: " + faultMessage());
      // What failed is tried again at the next check.
      syncAt = kNever;
      if (stopping(static_cast<int>(std::chrono::milliseconds(kFaultPause).count()))) return;
    }
  }
}

}  // namespace mivo::app
