#include "app/serving/library_watch.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/error.h"
#include "app/serving/platform_watch.h"

namespace mivo::app {

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

LibraryWatch::LibraryWatch(std::string path, FileIdentity served, std::function<void()> changed)
    : path_(std::move(path)),
      served_(served),
      changed_(std::move(changed)),
      inotify_(Platform::openWatcher()),
      stop_(makePipe()) {
  std::string folder = std::filesystem::path(path_).parent_path().string();
  if (folder.empty()) folder = ".";
  // Whatever happens to a name in the folder, or to the folder itself; the
  // thread then looks at the path again.
  constexpr std::uint32_t kChanges =
      Platform::Change::added | Platform::Change::removed | Platform::Change::folderGone;
  if (!inotify_ || !stop_.read || Platform::watchFolder(inotify_.get(), folder, kChanges, true) < 0)
    throw Error("cannot watch the folder " + folder + " of the library: " + std::strerror(errno));
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (const std::system_error& error) {
    throw Error(std::string("cannot watch the library: ") + error.what());
  }
}

LibraryWatch::~LibraryWatch() {
  stop_.write.reset();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> LibraryWatch::change() const {
  const std::lock_guard lock(mutex_);
  if (change_ == nullptr) return std::nullopt;
  return change_;
}

void LibraryWatch::watch() {
  // Nothing here allocates or throws: the reasons are literals.
  const char* change = nullptr;
  while (change == nullptr) {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.read.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Nothing would notice a change any more.
      change = "could no longer be watched";
      break;
    }
    if (fds[1].revents != 0) return;
    // The events themselves do not matter, only where the path leads now.
    Platform::readWatchEvents(inotify_.get(), [](const Platform::WatchEvent&) {});
    const std::optional<FileIdentity> now = identityOf(path_);
    if (!now)
      change = "was deleted";
    else if (now->device != served_.device || now->inode != served_.inode)
      change = "was replaced by another file";
  }
  {
    const std::lock_guard lock(mutex_);
    change_ = change;
  }
  changed_();
}

}  // namespace mivo::app
