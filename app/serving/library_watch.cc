#include "app/serving/library_watch.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/error.h"
#include "app/serving/platform_watch.h"
#include "app/store/log.h"

namespace mivo::app {
namespace {

// How often the path is looked at when its folder cannot be watched.
constexpr int kLookEveryMilliseconds = 1000;

}  // namespace

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

LibraryWatch::LibraryWatch(std::string path, FileIdentity served, std::function<void()> changed,
                           Log log)
    : path_(std::move(path)),
      served_(served),
      changed_(std::move(changed)),
      log_(log),
      stop_(makePipe()),
      inotify_(Platform::openWatcher()) {
  std::string folder = std::filesystem::path(path_).parent_path().string();
  if (folder.empty()) folder = ".";
  // Whatever happens to a name in the folder, or to the folder itself; the
  // thread then looks at the path again.
  constexpr std::uint32_t kChanges =
      Platform::Change::added | Platform::Change::removed | Platform::Change::folderGone;
  if (!stop_.read) throw Error("cannot watch the library: " + std::string(std::strerror(errno)));
  if (!inotify_ || Platform::watchFolder(inotify_.get(), folder, kChanges, true) < 0) {
    // The user's inotify instances or watches are used up by other programs:
    // serving goes on, and the path is looked at on a clock instead.
    if (errno != EMFILE && errno != ENFILE && errno != ENOSPC && errno != ENOMEM)
      throw Error("cannot watch the folder " + folder + " of the library: " + std::strerror(errno));
    unwatched_ = std::string(std::strerror(errno));
    inotify_.reset();
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& error) {
    throw Error(std::string("cannot watch the library: ") + error.what());
  }
}

LibraryWatch::~LibraryWatch() {
  stop_.write.reset();
  if (thread_.joinable()) thread_.join();
}

const std::optional<std::string>& LibraryWatch::unwatched() const { return unwatched_; }

std::optional<std::string> LibraryWatch::change() const {
  const std::lock_guard lock(mutex_);
  if (change_ == nullptr) return std::nullopt;
  return change_;
}

void LibraryWatch::run() {
  const char* change = nullptr;
  // Nothing in watch() allocates or throws; should a fault end it all the
  // same, nothing would notice a change any more, and serving ends as after
  // a poll() that failed.
  if (!runGuarded(log_, "the library's watch", [&] { change = watch(); }))
    change = "could no longer be watched";
  if (change == nullptr) return;
  // A fault of `changed` is logged, and leaves the change to be read.
  runGuarded(log_, "the library's watch", [&] {
    {
      const std::lock_guard lock(mutex_);
      change_ = change;
    }
    changed_();
  });
}

const char* LibraryWatch::watch() {
  // The reasons are literals.
  while (true) {
    pollfd fds[2] = {{stop_.read.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
    const int polled = inotify_ ? ::poll(fds, 2, -1) : ::poll(fds, 1, kLookEveryMilliseconds);
    if (polled < 0) {
      if (errno == EINTR) continue;
      // Nothing would notice a change any more.
      return "could no longer be watched";
    }
    if (fds[0].revents != 0) return nullptr;
    // The events themselves do not matter, only where the path leads now.
    if (inotify_) Platform::readWatchEvents(inotify_.get(), [](const Platform::WatchEvent&) {});
    const std::optional<FileIdentity> now = identityOf(path_);
    if (!now) return "was deleted";
    if (now->device != served_.device || now->inode != served_.inode)
      return "was replaced by another file";
  }
}

}  // namespace mivo::app
